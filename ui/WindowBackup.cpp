/*
 * Keeps a copy of the stack after a whole read and later writes that copy, not the engine's
 * current state, to a backup file.
 */
#include "ui/WindowBackup.h"

#include "platform/Platform.h"
#include "platform/TextFormat.h"
#include "policy/BackupFile.h"
#include "policy/ReadBack.h"
#include "res/StringIds.h"

void TakeSnapshot(WindowSnapshot& snapshot, const CStackEngine& engine)
{
    // After a partial read an older stack may remain in m_stack; the false flag is what makes
    // SaveWindowBackup refuse it.
    snapshot.m_bTaken = TableReadWhole(engine);
    if (snapshot.m_bTaken)
        snapshot.m_stack = BackupOfStack(engine.m_nCpuSerial, engine.m_stackTable, engine.m_modules);
}

bool SaveWindowBackup(const WindowSnapshot& snapshot, const std::wstring& folder, std::time_t now,
                      std::wstring& saved, std::wstring& error)
{
    if (!snapshot.m_bTaken)
    {
        error = LoadText(IDS_BACKUP_NO_TABLE);
        return false;
    }
    // The time goes into a copy, so the snapshot can be saved again under a new time. The file's
    // content and its name share this one stamp.
    StackBackup backup = snapshot.m_stack;
    backup.m_strSavedUtc = UtcStamp(now);
    std::string path = ToUtf8(folder);
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
#ifdef _WIN32
        path += '\\';
#else
        path += '/';
#endif
    path += DefaultBackupName(backup.m_nCpuSerial, backup.m_strSavedUtc);
    std::string written;
    std::wstring why;
    if (!SaveBackupFile(path, FormatBackup(backup), true, written, why))
    {
        error = FormatTextId(IDS_BACKUP_FAILED, folder) + L"\n" + why;
        return false;
    }
    // The name comes back from SaveBackupFile because it can differ from the path asked for.
    saved = FromUtf8(written);
    return true;
}
