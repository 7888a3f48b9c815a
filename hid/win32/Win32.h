#pragma once
// The Windows headers as this program includes them. The Unicode forms of the
// calls are named explicitly; the MessageBox macro is dropped so that it does
// not rename the window operation of the same name.
#include <windows.h>

#ifdef MessageBox
#undef MessageBox
#endif
