#pragma once

// Registers the images compiled into the user-interface library; windows
// call it before they load one (a static library's resources are not
// registered by themselves).
void initUiResources();
