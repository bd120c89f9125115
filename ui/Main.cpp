// The program's one application object.
#include "ui/KordexApp.h"

CKordexApp theApp;
