/*
 * Fixes the resource id under which the window tests' main finds its manifest.
 */
#pragma once
#define IDR_GUI_TEST_MANIFEST 200
