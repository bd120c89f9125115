// Resource ids of the program's windows, shared by res/app.rc and the code.
#pragma once

#define IDD_ABOUTBOX 100
#define IDD_KORDEX_DIALOG 102
#define IDR_MAINFRAME 128
#define IDD_EDIT_MODULE 130
#define IDD_LINK_COUNTERS 132
#define IDD_REASON 134
#define IDD_HISTORY 136
#define IDD_NET_PORT 150
#define IDC_COMBO_PORT 1000
#define IDC_BUTTON_CONNECT 1001
#define IDC_LIST_MODULES 1002
#define IDC_BUTTON_DISCONNECT 1003
#define IDC_BUTTON_PNP 1004
#define IDC_COMBO_ADDRESS 1005
#define IDC_BUTTON_WRITE 1006
#define IDC_STATIC_VERSION 1008
#define IDC_LINK_SUPPORT 1009
#define IDC_LINK_SITE 1010
#define IDC_STATIC_STATUS 1011
#define IDC_PROGRESS 1012
#define IDC_STATIC_LINK_LABELS 1013
#define IDC_STATIC_LINK_VALUES 1014
#define IDC_STATIC_LINK_HEALTH 1015
#define IDC_BUTTON_LINK_RESET 1016
#define IDC_EDIT_REASON 1017
#define IDC_EDIT_ENGINEER 1018
#define IDC_LIST_RECORDS 1019
#define IDC_BUTTON_REPORT 1020
#define IDC_STATIC_RECORDS 1021
#define IDC_EDIT_NET_HOST 1040
#define IDC_EDIT_NET_PORT 1041

// The maker's support address and web site: the About box's two links (placeholders under the
// reserved example domain). Narrow literals, so the resource compiler and the code share them.
#define KORDEX_SUPPORT_EMAIL "support@kordex.example"
#define KORDEX_WEB_SITE "https://www.kordex.example/"

// The program's file version (KORDEX_VERSION_BINARY, KORDEX_VERSION_TEXT), made by the build from
// project(VERSION) in CMakeLists.txt; a fourth part of 1 reads " beta", of 2 " alpha".
#include "res/KordexVersion.h"
