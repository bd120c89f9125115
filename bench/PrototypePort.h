// Prototypes of changes to the POSIX serial port, measured by kordex-bench-link with
// --prototype=gap-receive before they are proposed. Not used by the program.
#pragma once

#include "link/ComPort.h"

// Receive that, once bytes have begun to arrive, goes on collecting them while they keep coming: a
// pause of more than a millisecond or two (two byte times at 19200 baud and the poll's grain) or a
// full buffer ends the block. A frame that crosses the line byte by byte then comes in one block,
// so the worker takes it in one pass instead of one pass per 10 ms of its bytes.
class CGapReceivePort : public CComPort
{
public:
    uint32_t Receive(uint8_t* buf, uint32_t capacity) override;
};
