#include "ui/WriteText.h"

#include "policy/WriteVerdict.h"
#include "platform/TextFormat.h"
#include "res/Messages.h"
#include "res/StringIds.h"
#include "policy/WriteVerdict.h"

namespace
{
std::wstring FileName(const std::string& path)
{
    const std::wstring wide = FromUtf8(path);
    const std::size_t slash = wide.find_last_of(L"\\/");
    return slash == std::wstring::npos ? wide : wide.substr(slash + 1);
}
} // namespace

WriteEnd WriteEndOf(const WriteResult& r, const std::wstring& backupFolder, bool damaged, const std::wstring& port)
{
    WriteEnd end;
    switch (r.m_nOutcome)
    {
    case WriteOutcome::Written:
        end.m_bWritten = true;
        end.m_task = WindowTask::Verified;
        end.m_strVerdict = LoadText(IDS_VERIFIED);
        break;
    case WriteOutcome::CheckDiffers:
        end.m_bWritten = true;
        end.m_task = WindowTask::NotVerified;
        end.m_strMessage = WriteCheckReport(r.m_check);
        end.m_strVerdict = NotVerifiedText(r.m_check);
        break;
    case WriteOutcome::CheckCutShort:
    case WriteOutcome::CheckTableNotRead:
    case WriteOutcome::CheckStopped:
        // Only a read that went to its end can judge the write: unchecked, no mismatch.
        end.m_bWritten = true;
        end.m_task = WindowTask::NotChecked;
        end.m_strVerdict = LoadText(IDS_WRITE_NOT_CHECKED);
        break;
    case WriteOutcome::TableNotRead:
        end.m_strMessage = LoadText(IDS_BACKUP_NO_TABLE);
        break;
    case WriteOutcome::BackupFailed:
        end.m_strMessage = FormatTextId(IDS_BACKUP_FAILED, backupFolder) + L"\n" + r.m_strError;
        break;
    case WriteOutcome::WriteFailed:
    case WriteOutcome::CheckReadFailed:
        end.m_bWritten = r.m_nOutcome == WriteOutcome::CheckReadFailed;
        end.m_task = WindowTask::NotChecked;
        switch (r.m_nSession)
        {
        case SessionResult::PortOpenFailed:
        case SessionResult::ThreadFailed:
            end.m_link = LinkPhase::Offline;
            end.m_strMessage = msg::kPortOpenFailed;
            break;
        case SessionResult::NoData:
            end.m_link = LinkPhase::NoData;
            end.m_strMessage = LinkFailureText(r.m_nSession, damaged);
            break;
        case SessionResult::DeviceGone:
            // Only a write that went through whole is said as such; anything else may have been
            // cut anywhere, and its backup puts the stack back.
            end.m_link = LinkPhase::Lost;
            end.m_strMessage = FormatTextId(IDS_PORT_GONE, port) + L"\n" +
                               FormatTextId(r.m_bWrittenWhole ? IDS_WRITE_GONE_WHOLE : IDS_WRITE_GONE_HALF,
                                            FileName(r.m_strBackup));
            break;
        default: // StoppedAnswering, ConnectionClosed
            end.m_link = LinkPhase::Lost;
            end.m_strMessage = LinkFailureText(r.m_nSession, damaged);
            if (end.m_strMessage.empty())
                end.m_strMessage = msg::kStoppedAnswering;
            break;
        }
        break;
    default:
        end.m_strVerdict = WriteVerdictText(r);
        // Refusals the window's own question comes before (a plan that loses modules, one that is
        // empty), a stop before the write, and the restore's cases: nothing was written.
        break;
    }
    if (end.m_strVerdict.empty())
        end.m_strVerdict = !end.m_strMessage.empty() ? end.m_strMessage : WriteVerdictText(r);
    return end;
}
