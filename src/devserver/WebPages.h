#pragma once

#include "devserver/Http.h"

namespace brelta::devserver {

// The web application's plain pages that the program opens in the browser: the sessions page, password
// reset and the privacy policy. Each is a short page that says what it stands in for.
void installWebPages(RouteTable &routes, bool keepsDataFolder);

} // namespace brelta::devserver
