#include "pictureresources.h"

#include <QtCore/qglobal.h>

#include <atomic>

// Registering the same data twice would list every picture twice and need two
// unregistrations, so the calls keep track of the state.
static std::atomic<bool> g_registered{false};

// Q_INIT_RESOURCE and Q_CLEANUP_RESOURCE must be used outside any namespace.
void registerPictureResources()
{
    if (!g_registered.exchange(true))
        Q_INIT_RESOURCE(pellumbra_pictures);
}

void unregisterPictureResources()
{
    if (g_registered.exchange(false))
        Q_CLEANUP_RESOURCE(pellumbra_pictures);
}
