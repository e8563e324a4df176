#include "startwindow/EntravoResources.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE names a function in the global namespace.
static void RegisterEntravoResources()
{
    Q_INIT_RESOURCE(entravo);
}

void InitEntravoResources()
{
    static std::once_flag once;
    std::call_once(once, RegisterEntravoResources);
}
