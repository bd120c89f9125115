/*
 * Offers the addresses of a module's range in a combo box and writes the chosen one into m_module.
 * The caller must fill m_module before the dialog opens, because OnInitDialog builds the list from
 * its old address.
 */
#include "ui/DlgEditModule.h"

#include "res/AppIds.h"
#include "ui/AddressChoice.h"

#include "platform/TextFormat.h"

const RuntimeClass CDlgEditModule::s_class(L"CDlgEditModule", nullptr);

CDlgEditModule::CDlgEditModule(HWND hParent) : CDialog(IDD_EDIT_MODULE, hParent)
{
}

void CDlgEditModule::DoDataExchange(CDataExchange* pDX)
{
    DDX_Control(pDX, IDC_COMBO_ADDRESS, m_comboAddress);
    DDX_CBString(pDX, IDC_COMBO_ADDRESS, m_strAddress);
}

BOOL CDlgEditModule::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_comboAddress.ResetContent();
    for (const std::wstring& text : AddressChoices(m_module.m_nOldAddress))
        m_comboAddress.AddString(text.c_str());
    // The list opens on the address the module was found at, even when its current one differs.
    m_strAddress = FormatText(L"%02x", static_cast<uint32_t>(m_module.m_nOldAddress));
    m_comboAddress.SelectString(-1, m_strAddress.c_str());
    return TRUE;
}

bool CDlgEditModule::OnCommand(UINT nID, UINT nCode, HWND hSender)
{
    // OK is taken here, ahead of the base class, so that the choice is stored before the dialog
    // ends.
    if (nID == IDOK && nCode == BN_CLICKED)
    {
        OnBnClickedOk();
        return true;
    }
    return CDialog::OnCommand(nID, nCode, hSender);
}

void CDlgEditModule::OnBnClickedOk()
{
    const int nSel = m_comboAddress.GetCurSel();
    // With nothing selected, as when the old address lies in no range and the list is empty, the
    // identity stays unchanged.
    if (nSel != CB_ERR)
        m_module.m_nIdentity = IdentityWithAddress(m_module.m_nIdentity, m_comboAddress.GetLBText(nSel));
    CDialog::OnOK();
}
