// The managed states that start-up registers before the event loop runs,
// each with its empty value. Their owners add what they need as they grow;
// each guards its contents with its own mutex.
#pragma once

#include "chat/state.hpp"
#include "chat/window.hpp"
#include "focus/clock.hpp"
#include "focus/focus.hpp"
#include "phone/state.hpp"
#include "shell/nesto_window.hpp"
#include "shell/permissions.hpp"
#include "shell/shortcuts.hpp"
#include "snip/session.hpp"
