# The COM numbers of the Windows tests, the demo and the benchmarks under Wine, handed out here and
# nowhere else: CMake includes this file, the shell scripts read it through tests/win/com-port.sh.
# The build tree's Wine prefix maps COM11 to COM60 (scripts/wine-run.sh). Tests that may run at the
# same time never share a number; one line per user, `set(KORDEX_COM_<USER> <first number>)`.
set(KORDEX_COM_PORT 11)         # 11-14: CComPort with modem lines on the pseudo-terminals
set(KORDEX_COM_PORT_PLAIN 21)   # 21-24: the same on Wine's own pseudo-terminal behaviour
set(KORDEX_COM_CLI 31)          # 31-39: kordex-cli.exe against the native tool, one per instrument
set(KORDEX_COM_CLI_LAST 39)
set(KORDEX_COM_CLI_TWIN 40)     # 40: the second instrument of the "pnp --write" comparison
set(KORDEX_COM_WINDOWS_RECORDS 44) # 44: the program's windows (the service records of a Write)
set(KORDEX_COM_WINDOWS_KILL 30) # 30: kordex.exe ended by TerminateProcess in the middle of a Write
set(KORDEX_COM_DEMO 45)         # 45: scripts/demo.sh
set(KORDEX_COM_BURSTS 46)       # 46: kordex-cli.exe through bursts of queued frames
set(KORDEX_COM_INVENTORY 47)    # 47-49: kordex-cli.exe inventory (two instruments and a silent one)
set(KORDEX_COM_WINDOWS 51)      # 51-57: the program's windows (tests/gui/run-gui.sh)
set(KORDEX_COM_BENCH 51)        # 51 on: bench/wine-link.sh, never while the window tests run
set(KORDEX_COM_WINDOWS_MORE 59) # 59-60: the program's windows too (a Write undone from its backup; a poor line)
set(KORDEX_COM_WINDOWS_GONE 41) # 41-43: the program's windows (an adapter pulled out while reading, and during a Write; the port behind COM43 also as COM143, which no mapping names)
set(KORDEX_COM_WINDOWS_GONE_RESTORE 19) # 19: the program's windows (an adapter pulled out during a restore)
set(KORDEX_COM_WINDOWS_UNCONFIRMED 50) # 50: the program's windows (a module that does not confirm its new address)
set(KORDEX_COM_PACKAGE 58)      # 58: the installed kordex-cli.exe and kordex.exe (tests/package, a prefix of their own)
