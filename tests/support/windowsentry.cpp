// A do-nothing Windows GUI entry point, so that the GPU-preference source can be linked into a
// GUI-subsystem executable and its export table inspected.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return 0;
}
