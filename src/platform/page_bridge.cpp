// The pages' side of the command bridge (see page_bridge.hpp), in the web
// process.
#include "platform/page_bridge.hpp"

#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace tovel {
namespace {

WebKitWebExtension* the_extension = nullptr;
std::string page_scheme;

// Replies and events reach the page through a message port of its own, so
// that each runs as one of the page's tasks, as WebKit's own replies do:
// called into from outside any task, the page would leave the promise
// callbacks a reply queues for whatever task came next, and an idle page may
// have none for seconds.
constexpr char kInstall[] = R"JS(((native) => {
  const channel = new MessageChannel();
  const waiting = new Map();
  let next = 0;
  channel.port1.onmessage = ({ data: [kind, first, second] }) => {
    if (kind === "event") {
      const sink = window.__TOVEL__;
      if (sink) sink.event(first, JSON.parse(second));
      return;
    }
    const call = waiting.get(first);
    if (!call) return;
    waiting.delete(first);
    if (kind === "reply") call.resolve(second);
    else call.reject(new Error(second));
  };
  const tovel = Object.freeze({
    postMessage: (text) =>
      new Promise((resolve, reject) => {
        const id = ++next;
        waiting.set(id, { resolve, reject });
        native(text, id);
      }),
  });
  Object.defineProperty(window, "webkit", { value: Object.freeze({ messageHandlers: Object.freeze({ tovel }) }) });
  return (kind, first, second) => channel.port2.postMessage([kind, first, second]);
})
)JS";

// The delivery function of each page's current document. Only this map
// holds it: the native half of postMessage names its document by number,
// since a reference from there would keep the document alive for good.
struct Document {
  std::uint64_t number;
  JSCValue* deliver;
};
std::map<guint64, Document> documents;
std::uint64_t documents_made = 0;

void forget_document(guint64 page) {
  if (auto found = documents.find(page); found != documents.end()) {
    g_object_unref(found->second.deliver);
    documents.erase(found);
  }
}

// The delivery function of that document, while it is the page's current one.
JSCValue* current(guint64 page, std::uint64_t number) {
  auto found = documents.find(page);
  return found != documents.end() && found->second.number == number ? found->second.deliver : nullptr;
}

// A GVariant string holds UTF-8 only; a page's text may hold a lone half
// of a surrogate pair.
GVariant* string_variant(const char* text) {
  if (g_utf8_validate(text, -1, nullptr)) return g_variant_new_string(text);
  gchar* valid = g_utf8_make_valid(text, -1);
  GVariant* variant = g_variant_new_string(valid);
  g_free(valid);
  return variant;
}

void deliver(JSCValue* to, const char* kind, double id, const char* text) {
  JSCValue* result =
      jsc_value_function_call(to, G_TYPE_STRING, kind, G_TYPE_DOUBLE, id, G_TYPE_STRING, text, G_TYPE_NONE);
  if (result) g_object_unref(result);
  jsc_context_clear_exception(jsc_value_get_context(to));
}

// A document, and one command of it waiting for its reply: a reply that
// reaches a document loaded since goes nowhere.
struct Sender {
  guint64 page;
  std::uint64_t number;
};

struct Waiting {
  Sender from;
  double id;
};

void on_reply(GObject* page, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &error);
  GVariant* text = reply ? webkit_user_message_get_parameters(reply) : nullptr;
  if (JSCValue* to = current(waiting->from.page, waiting->from.number)) {
    if (text && g_variant_is_of_type(text, G_VARIANT_TYPE_STRING))
      deliver(to, "reply", waiting->id, g_variant_get_string(text, nullptr));
    else
      deliver(to, "fail", waiting->id, error ? error->message : "the program sent no answer");
  }
  if (error) g_error_free(error);
  if (reply) g_object_unref(reply);
}

void post(JSCValue* text, double id, gpointer data) {
  const Sender& sender = *static_cast<Sender*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(the_extension, sender.page);
  if (!page || !current(sender.page, sender.number)) return;
  // The program answers a message that holds no text with its own failure.
  GVariant* body = nullptr;
  if (jsc_value_is_string(text)) {
    gchar* raw = jsc_value_to_string(text);
    body = string_variant(raw);
    g_free(raw);
  }
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kPageMessage, body), nullptr, on_reply,
                                       new Waiting{sender, id});
}

void free_sender(gpointer data) { delete static_cast<Sender*>(data); }

bool own_page(WebKitFrame* frame) {
  const char* uri = webkit_frame_get_uri(frame);
  return uri && std::strncmp(uri, page_scheme.c_str(), page_scheme.size()) == 0 && uri[page_scheme.size()] == ':';
}

// Before any script of a new document runs.
void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const guint64 id = webkit_web_page_get_id(page);
  forget_document(id);
  if (!own_page(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  const Sender sender{id, ++documents_made};
  JSCValue* native = jsc_value_new_function(context, nullptr, G_CALLBACK(post), new Sender(sender), free_sender,
                                            G_TYPE_NONE, 2, JSC_TYPE_VALUE, G_TYPE_DOUBLE);
  JSCValue* install = jsc_context_evaluate(context, kInstall, -1);
  JSCValue* delivery = install ? jsc_value_function_call(install, JSC_TYPE_VALUE, native, G_TYPE_NONE) : nullptr;
  if (delivery && jsc_value_is_function(delivery)) {
    documents[id] = Document{sender.number, JSC_VALUE(g_object_ref(delivery))};
  } else if (JSCException* exception = jsc_context_get_exception(context)) {
    g_warning("the page bridge could not be set up: %s", jsc_exception_get_message(exception));
  }
  jsc_context_clear_exception(context);
  if (delivery) g_object_unref(delivery);
  if (install) g_object_unref(install);
  g_object_unref(native);
  g_object_unref(context);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kPageEvent) != 0) return FALSE;
  GVariant* body = webkit_user_message_get_parameters(message);
  auto found = documents.find(webkit_web_page_get_id(page));
  if (found == documents.end() || !body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) return TRUE;
  const char* name = nullptr;
  const char* payload = nullptr;
  g_variant_get(body, "(&s&s)", &name, &payload);
  JSCValue* result = jsc_value_function_call(found->second.deliver, G_TYPE_STRING, "event", G_TYPE_STRING, name,
                                             G_TYPE_STRING, payload, G_TYPE_NONE);
  if (result) g_object_unref(result);
  jsc_context_clear_exception(jsc_value_get_context(found->second.deliver));
  return TRUE;
}

void page_gone(gpointer id, GObject*) { forget_document(GPOINTER_TO_SIZE(id)); }

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
  g_object_weak_ref(G_OBJECT(page), page_gone, GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

}  // namespace

void install_page_bridge(WebKitWebExtension* extension, const char* scheme) {
  the_extension = extension;
  page_scheme = scheme;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_cleared), nullptr);
}

}  // namespace tovel
