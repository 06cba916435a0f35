// The pages' side of the command bridge, inside each web process: the
// program's module there gives every page of the program's own scheme
// window.webkit.messageHandlers.tovel, whose postMessage(text) answers with
// the program's reply text, and hands the page the events the program sends
// (to window.__TOVEL__.event). Both travel as WebKit user messages, plain
// data the program's process reads without a JavaScript engine of its own:
// WebKit's script message handlers, and its script evaluation for events,
// start one there that holds some 3.5 MB for the rest of the run.
#pragma once

// Both processes read the names; only the web process links the extension
// API, and the program's cannot include its header beside its own.
using WebKitWebExtension = struct _WebKitWebExtension;

namespace tovel {

// The names of the user messages: a command or event text from a page (a
// string), the program's reply to one (a string), and an event for a page
// (its name and its payload as JSON text).
inline constexpr char kPageMessage[] = "tovel";
inline constexpr char kPageEvent[] = "tovel-event";

// Serves the pages of `scheme` in this web process.
void install_page_bridge(WebKitWebExtension* extension, const char* scheme);

}  // namespace tovel
