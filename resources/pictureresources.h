#pragma once

// The program's pictures: one Qt resource file with everything under
// ":/Images" (the 1.0 set, its ScrollBar folder and the scaled sets
// "125 dpi" to "200 dpi"). It lives in a static library, so nothing
// registers it by itself: the program registers it before main runs and
// unregisters it at exit. Both calls are idempotent.

void registerPictureResources();
void unregisterPictureResources();
