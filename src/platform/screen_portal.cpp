// A request to a portal answers at once with the object path of a Request,
// and later that Request emits Response with a code and the results. The
// path is known in advance (the caller's unique name and a token of its
// own), so the Response is listened for before the call goes out: a quick
// desktop answers before the call's own reply arrives.
//
// The wait runs a private main context on the calling thread, which keeps
// the portal's signals off the program's main loop while the user answers
// the desktop's dialog. It has limits all the same: xdg-desktop-portal drops
// its own permission dialog after 25 s and then never answers the request.
#include "platform/screen_portal.hpp"

#include "core/fd.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace tovel {
namespace {

constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalObject = "/org/freedesktop/portal/desktop";
constexpr guint32 kPortalSuccess = 0;
constexpr guint32 kPortalCancelled = 1;
constexpr guint32 kPortalOther = 2;
// The call itself only registers the request; the answer comes as a signal.
constexpr int kPortalCallTimeoutMs = 30'000;

struct PortalWait {
  bool answered = false;
  bool vanished = false;
  bool timed_out = false;
  bool note_due = false;
  guint32 response = kPortalOther;
  std::string uri;
};

void portal_heard_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
  auto* wait = static_cast<PortalWait*>(data);
  // A second answer to the same request, in the same turn of the loop, changes nothing.
  if (wait->answered) return;
  wait->answered = true;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &wait->response, &results);
  const gchar* uri = nullptr;
  if (g_variant_lookup(results, "uri", "&s", &uri) && uri) wait->uri = uri;
  g_variant_unref(results);
}

void portal_vanished(GDBusConnection*, const gchar*, gpointer data) { static_cast<PortalWait*>(data)->vanished = true; }

gboolean portal_out_of_patience(gpointer data) {
  static_cast<PortalWait*>(data)->timed_out = true;
  return G_SOURCE_REMOVE;
}

gboolean portal_note_due(gpointer data) {
  static_cast<PortalWait*>(data)->note_due = true;
  return G_SOURCE_REMOVE;
}

// A timer of `span` on `context`, at least a millisecond.
GSource* portal_timer(GMainContext* context, std::chrono::milliseconds span, GSourceFunc callback, PortalWait* wait) {
  const auto ms = std::clamp<std::int64_t>(span.count(), 1, G_MAXINT);
  GSource* timer = g_timeout_source_new(static_cast<guint>(ms));
  g_source_set_callback(timer, callback, wait, nullptr);
  g_source_attach(timer, context);
  return timer;
}

void portal_drop_timer(GSource* timer) {
  if (!timer) return;
  g_source_destroy(timer);
  g_source_unref(timer);
}

std::string portal_request_path(const char* unique_name, const std::string& token) {
  std::string sender = unique_name && unique_name[0] == ':' ? unique_name + 1 : (unique_name ? unique_name : "");
  std::replace(sender.begin(), sender.end(), '.', '_');
  return std::string(kPortalObject) + "/request/" + sender + "/" + token;
}

// Whether the call failed because nothing on the bus serves the portal.
bool portal_missing(const GError* error) {
  if (error->domain != G_DBUS_ERROR) return false;
  return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
         error->code == G_DBUS_ERROR_UNKNOWN_METHOD || error->code == G_DBUS_ERROR_UNKNOWN_INTERFACE ||
         error->code == G_DBUS_ERROR_UNKNOWN_OBJECT || error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
         error->code == G_DBUS_ERROR_SPAWN_FAILED || error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED;
}

// What one request came to: the portal's response code and picture address
// and how long after the request it came, or the failure of the request
// itself.
struct PortalReply {
  bool answered = false;
  bool missing = false;    // nothing serves the portal
  bool late = false;       // no answer in time
  bool cancelled = false;  // the caller ended the wait
  guint32 response = kPortalOther;
  std::chrono::steady_clock::duration took{};
  std::string uri;
  std::string failure;
};

// The limits and the word of the caller's wait, and whether the word was
// said: once for the whole capture.
struct PortalAsk {
  CaptureWait& wait;
  bool noted = false;
};

// Drops whatever the private context still holds for the finished request,
// so nothing of it runs once its wait record is gone.
void portal_drain(GMainContext* context) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

PortalReply portal_request(GDBusConnection* bus, GMainContext* context, bool interactive, PortalAsk& ask) {
  static std::atomic<unsigned> serial{0};
  const std::string token = "tovel_shot_" + std::to_string(++serial);
  std::string path = portal_request_path(g_dbus_connection_get_unique_name(bus), token);

  PortalReply reply;
  PortalWait wait;
  guint subscription = g_dbus_connection_signal_subscribe(bus, kPortalBusName, "org.freedesktop.portal.Request",
                                                          "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                          portal_heard_response, &wait, nullptr);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(interactive));
  GError* error = nullptr;
  GVariant* handle = g_dbus_connection_call_sync(
      bus, kPortalBusName, kPortalObject, "org.freedesktop.portal.Screenshot", "Screenshot",
      g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kPortalCallTimeoutMs,
      nullptr, &error);
  if (!handle) {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    portal_drain(context);
    reply.missing = portal_missing(error);
    reply.failure = reply.missing ? std::string(kNoScreenshotPortal)
                                          : std::string("the screenshot portal failed: ") + error->message;
    g_error_free(error);
    return reply;
  }
  const gchar* named = nullptr;
  g_variant_get(handle, "(&o)", &named);
  if (path != named) {
    // A portal older than handle_token names the request itself.
    path = named;
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = g_dbus_connection_signal_subscribe(bus, kPortalBusName, "org.freedesktop.portal.Request",
                                                      "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      portal_heard_response, &wait, nullptr);
  }
  g_variant_unref(handle);

  // The desktop's front end has the request now and may be starting its
  // backend: the time to the answer counts from here.
  const auto asked = std::chrono::steady_clock::now();
  const guint watch = g_bus_watch_name_on_connection(bus, kPortalBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                     portal_vanished, &wait, nullptr);
  CaptureWait& limits = ask.wait;
  GSource* timer = portal_timer(context, interactive ? limits.dialog_patience : limits.quiet_patience,
                                portal_out_of_patience, &wait);
  GSource* note = !ask.noted && limits.waiting ? portal_timer(context, limits.note_after, portal_note_due, &wait)
                                               : nullptr;
  // A cancel from another thread wakes the loop, which then sees it.
  const bool armed = limits.arm([context] { g_main_context_wakeup(context); });
  while (armed && !wait.answered && !wait.vanished && !wait.timed_out && !limits.cancelled()) {
    g_main_context_iteration(context, TRUE);
    if (wait.note_due && !wait.answered && !ask.noted) {
      ask.noted = true;
      limits.waiting();
    }
  }
  limits.disarm();
  reply.took = std::chrono::steady_clock::now() - asked;
  portal_drop_timer(note);
  portal_drop_timer(timer);
  g_bus_unwatch_name(watch);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  portal_drain(context);

  if (wait.answered) {
    reply.answered = true;
    reply.response = wait.response;
    reply.uri = std::move(wait.uri);
    return reply;
  }
  if (wait.vanished) {
    reply.failure = "the screenshot portal went away before it answered";
    return reply;
  }
  // Takes the desktop's dialog down rather than leave it to a caller that
  // gave up; an answer that comes all the same has no listener any more.
  GVariant* closed = g_dbus_connection_call_sync(bus, kPortalBusName, path.c_str(), "org.freedesktop.portal.Request",
                                                 "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                 kPortalCallTimeoutMs, nullptr, nullptr);
  if (closed) g_variant_unref(closed);
  reply.late = wait.timed_out;
  reply.cancelled = !reply.late;
  reply.failure = std::string(reply.late ? kScreenshotLate : kScreenshotCancelled);
  return reply;
}

// The local path a file:// address names, or nothing for any other address
// (another scheme, another host, a relative or malformed one).
std::optional<std::string> portal_local_path(const std::string& uri) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  const bool local = path && (!host || host[0] == '\0' || g_ascii_strcasecmp(host, "localhost") == 0);
  std::optional<std::string> out;
  if (local) out = path;
  g_free(host);
  g_free(path);
  return out;
}

// The bytes of the file the portal named. The answer comes from whoever owns
// the portal's name, so it is read only when it is a regular file of a
// picture's size: a device, a FIFO or a folder is refused without waiting on
// it, and a link is not followed.
std::optional<std::string> portal_read_file(const std::string& path, std::string& bytes) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (file.fd < 0) return std::string(g_strerror(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::string(g_strerror(errno));
  if (!S_ISREG(info.st_mode)) return std::string("it is not a regular file");
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kMaxPortalPictureBytes)
    return std::string("it is larger than a picture of the screen can be");
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::read(file.fd, bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::string(g_strerror(errno));
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  bytes.resize(have);
  return std::nullopt;
}

// Reads the picture the portal saved. The file is the desktop's: it stays.
void portal_load(const std::string& uri, PortalShot& shot) {
  shot.answer = PortalAnswer::Failed;
  const std::optional<std::string> path = portal_local_path(uri);
  if (!path) {
    shot.failure = "the portal's picture is not a local file";
    return;
  }
  std::string bytes;
  if (auto failed = portal_read_file(*path, bytes)) {
    shot.failure = "the portal's picture could not be read: " + *failed;
    return;
  }
  if (auto failed = decode_image(bytes, shot.picture)) {
    shot.failure = "the portal's picture could not be decoded: " + *failed;
    return;
  }
  shot.answer = PortalAnswer::Taken;
}

// A refusal that came before anyone can have read a dialog, let alone
// answered it: the desktop turned the request down by itself.
bool portal_unasked(const PortalReply& reply, const CaptureWait& wait) {
  return reply.answered && (reply.response == kPortalCancelled || reply.response == kPortalOther) &&
         reply.took < wait.unasked_within;
}

PortalShot portal_ask(GDBusConnection* bus, GMainContext* context, CaptureWait& wait) {
  PortalShot shot;
  PortalAsk ask{wait};
  PortalReply reply = portal_request(bus, context, false, ask);
  // A quiet request that the desktop turned down or cancelled at once,
  // without asking anyone: its own dialog may still get the picture. GNOME
  // answers so once the user denied it before, and asks nothing; KDE
  // Plasma cancels every quiet request at once when it has no Pictures
  // folder to save screenshots in; its dialog then shows, but what the user
  // takes there is cancelled as well, as late as the user took it, so that
  // refusal is not the user's either. A refusal that took a person's time
  // is the user's answer to the desktop's question (GNOME's Deny): asking
  // again at once would put a second dialog after the one they answered.
  const bool cancelled_unasked = reply.response == kPortalCancelled && portal_unasked(reply, wait);
  if (portal_unasked(reply, wait)) {
    if (wait.dialog) wait.dialog(true);
    reply = portal_request(bus, context, true, ask);
    if (wait.dialog) wait.dialog(false);
    shot.interactive = true;
  }
  if (!reply.answered) {
    shot.answer = reply.missing     ? PortalAnswer::Unavailable
                  : reply.late      ? PortalAnswer::Late
                  : reply.cancelled ? PortalAnswer::Cancelled
                                    : PortalAnswer::Failed;
    shot.failure = reply.failure;
    return shot;
  }
  if (reply.response == kPortalCancelled || reply.response == kPortalOther) {
    const bool unasked = cancelled_unasked || portal_unasked(reply, wait);
    shot.answer = unasked ? PortalAnswer::Unasked : PortalAnswer::Refused;
    shot.failure = std::string(unasked ? kScreenshotUnasked : kScreenshotRefused);
    return shot;
  }
  if (reply.response != kPortalSuccess || reply.uri.empty()) {
    shot.answer = PortalAnswer::Failed;
    shot.failure = "the screenshot portal answered without a picture";
    return shot;
  }
  portal_load(reply.uri, shot);
  return shot;
}

}  // namespace

PortalShot portal_screenshot(CaptureWait* wait) {
  CaptureWait defaults;
  CaptureWait& limits = wait ? *wait : defaults;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  PortalShot shot;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus) {
    shot = portal_ask(bus, context, limits);
    g_object_unref(bus);
  } else {
    shot.failure = std::string(kNoScreenshotPortal) + " (no session bus: " + error->message + ")";
    g_error_free(error);
  }
  portal_drain(context);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return shot;
}

PortalFit portal_fit(const RgbaImage& picture, bool interactive, std::uint32_t desktop_width,
                     std::uint32_t desktop_height) {
  if (picture.width == 0 || picture.height == 0 || desktop_width == 0 || desktop_height == 0)
    return interactive ? PortalFit::Picked : PortalFit::Unfit;
  const double sx = double(picture.width) / desktop_width;
  const double sy = double(picture.height) / desktop_height;
  // The portal rounds each side of a scaled desktop's picture to whole
  // pixels, which moves sx and sy by at most half a pixel of their side
  // each: the shapes agree when the difference, over the shorter side, is
  // within a pixel at the picture's scale. The 1 % is room for the
  // floating-point division, so a picture exactly one pixel off still fits.
  const bool same_shape = std::abs(sx - sy) * std::min(desktop_width, desktop_height) <= std::max(sx, sy) * 1.01;
  if (!interactive) return same_shape ? PortalFit::Desktop : PortalFit::Unfit;
  return same_shape && sx >= 1 && sy >= 1 ? PortalFit::Desktop : PortalFit::Picked;
}

std::optional<std::string> portal_crop(const RgbaImage& picture, std::uint32_t desktop_width,
                                       std::uint32_t desktop_height, std::uint32_t x, std::uint32_t y,
                                       std::uint32_t width, std::uint32_t height, RgbaImage& out) {
  if (width == 0 || height == 0 || std::uint64_t{x} + width > desktop_width ||
      std::uint64_t{y} + height > desktop_height)
    return std::string("the rectangle is outside the desktop");
  if (picture.width == 0 || picture.height == 0) return std::string("the portal's picture is empty");
  if (picture.width == desktop_width && picture.height == desktop_height) {
    out = crop_image(picture, x, y, width, height);
    return std::nullopt;
  }
  const double sx = double(picture.width) / desktop_width;
  const double sy = double(picture.height) / desktop_height;
  const auto left = static_cast<std::uint32_t>(std::floor(x * sx));
  const auto top = static_cast<std::uint32_t>(std::floor(y * sy));
  if (left >= picture.width || top >= picture.height) return std::string("the rectangle is outside the picture");
  const auto right = std::clamp(static_cast<std::uint32_t>(std::ceil((std::uint64_t{x} + width) * sx)), left + 1,
                                picture.width);
  const auto bottom = std::clamp(static_cast<std::uint32_t>(std::ceil((std::uint64_t{y} + height) * sy)), top + 1,
                                 picture.height);
  return resize_image(crop_image(picture, left, top, right - left, bottom - top), width, height,
                      ResizeFilter::Triangle, out);
}

}  // namespace tovel
