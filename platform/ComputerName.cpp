/*
 * Copies the host name out whole, or leaves buf and size untouched.
 */
#include "platform/ComputerName.h"

#include <climits>
#include <cstring>
#include <unistd.h>

BOOL GetComputerNameA(char* buf, DWORD* size)
{
    if (!buf || !size || *size == 0)
        return FALSE;
    // The spare zero byte ends the name even if gethostname cuts it.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return FALSE;
    const size_t length = strlen(name);
    if (length + 1 > *size)
        return FALSE;
    memcpy(buf, name, length + 1);
    *size = static_cast<DWORD>(length);
    return TRUE;
}
