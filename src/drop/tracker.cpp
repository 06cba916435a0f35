#include "drop/tracker.hpp"

#include "drop/geometry.hpp"
#include "pets/library.hpp"
#include "platform/file_drag.hpp"
#include "core/timer_clock.hpp"
#include "platform/pointer_wake.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tovel {
namespace {

constexpr std::int64_t kMovingMs = 2000;
constexpr std::int64_t kQuietEmitMs = 250;
constexpr std::int64_t kCheckMs = 5000;
// A press that travels this far (physical pixels) while held is a drag.
constexpr double kDragSlopPx = 8;
// Dragged files count as near within this much of the body (logical pixels).
constexpr double kNearBodyPx = 16;

bool same_point(DisplayPoint a, DisplayPoint b) { return a.x == b.x && a.y == b.y; }

json point_json(DisplayPoint p) { return {{"x", p.x}, {"y", p.y}}; }

// The pointer for the pet's eyes: whenever it moved, but away from the pet
// and without the button at most four times a second.
void report_pointer(TrackerState& s, const TrackerReading& r, DisplayPoint p, TrackerStep& out) {
  const bool first = !s.emitted_at;
  if (!first && same_point(p, s.emitted_point)) return;
  if (!first && !r.pointer_near && !r.left && r.now - *s.emitted_at < kQuietEmitMs) return;
  out.events.push_back({"pet-cursor", point_json(p)});
  s.emitted_at = r.now;
  s.emitted_point = p;
}

// The polls with the button down now or at the previous poll. False when
// the pointer and the button must count as unchanged at the next poll.
bool with_button(TrackerState& s, const TrackerReading& r, DisplayPoint pointer, const TrackerWindow& window,
                 const std::function<TrackerScene()>& read_scene, TrackerStep& out) {
  if (!window.exists) {
    out.stop = true;
    return false;
  }
  if (!window.visible) {
    s.hidden = true;
    s.check_time = r.now;
    return true;
  }
  if (!window.rect || !window.scale || !(*window.scale > 0)) return false;
  const TrackerScene scene = read_scene();
  if (!scene.anchor) return true;
  const double scale = *window.scale;
  const double px = (pointer.x - scene.anchor->x) / scale, py = (pointer.y - scene.anchor->y) / scale;
  const double height = cell_height(scene.size);
  const Rect& b = scene.body;
  const bool on_shape =
      scene.pet_regions.empty()
          ? rect_contains({b.x * scene.size, b.y * height, b.width * scene.size, b.height * height}, px, py)
          : std::any_of(scene.pet_regions.begin(), scene.pet_regions.end(),
                        [&](const Rect& run) { return rect_contains(run, px / scene.size, py / height); });
  const bool on_region = std::any_of(scene.hit_regions.begin(), scene.hit_regions.end(),
                                     [&](const Rect& region) { return rect_contains(region, px, py); });

  const bool pressed = r.left && !s.previous_left;
  const bool released = !r.left;
  if (pressed) {
    s.press_point = pointer;
    // A press on the pet reaches the page, which closes the pile itself once
    // the press is its own; closed from here, the window could shrink under
    // the press before the page has seen it, and the pet's drag would be lost.
    if (!on_region && !on_shape) out.events.push_back({"lab-collapse", nullptr});
    s.press_on_pet = on_region || on_shape;
  }
  const bool near = rect_contains({b.x * scene.size - kNearBodyPx, b.y * height - kNearBodyPx,
                                   b.width * scene.size + 2 * kNearBodyPx, b.height * height + 2 * kNearBodyPx},
                                  px, py);
  const bool external = r.left &&
                        std::hypot(pointer.x - s.press_point.x, pointer.y - s.press_point.y) > kDragSlopPx &&
                        !r.drag_active && !s.press_on_pet && !r.pet_moving;
  const bool shown = external && (on_region || near);
  if (shown != s.drag_shown) {
    s.drag_shown = shown;
    out.events.push_back({"file-transfer-drag", shown});
    out.drag_shown = shown;
  }
  if (shown)
    out.events.push_back(
        {"bubble-look",
         {{"source", kPetWindow}, {"x", pointer.x / scale}, {"y", pointer.y / scale}, {"typing", true}}});
  if (released) out.released = true;
  if (r.left != s.previous_left)
    out.events.push_back({"lab-pointer",
                          {{"x", (pointer.x - window.rect->x) / scale},
                           {"y", (pointer.y - window.rect->y) / scale},
                           {"petX", px},
                           {"petY", py},
                           {"left", r.left},
                           {"external", external},
                           {"near", near}}});
  if (released && !r.drag_active) out.settle = true;
  s.hidden = false;
  s.check_time = r.now;
  return true;
}

}  // namespace

TrackerState tracker_begin(const TrackerReading& first) {
  TrackerState s;
  if (first.pointer) s.previous_pointer = s.press_point = *first.pointer;
  s.previous_left = first.left;
  s.last_movement = s.check_time = first.now;
  return s;
}

TrackerStep tracker_poll(TrackerState& s, const TrackerReading& r, const std::function<TrackerWindow()>& window,
                         const std::function<TrackerScene()>& scene) {
  TrackerStep out;
  const bool button = r.left || s.previous_left;
  if (!r.pointer) {
    // Nothing to tell without the pointer; a gone window still ends the
    // polls when the button says the user is at work.
    if (button && !window().exists) out.stop = true;
    return out;
  }
  const DisplayPoint pointer = *r.pointer;
  // A press or release is the hand at work as much as a movement is.
  if (!same_point(pointer, s.previous_pointer) || r.left != s.previous_left) s.last_movement = r.now;
  if (!s.hidden) {
    if (button || r.panel_open || r.drag_active || (r.pointer_near && r.now - s.last_movement < kMovingMs))
      out.next = kTrackerFast;
    report_pointer(s, r, pointer, out);
  }
  if (!button) {
    if (s.hidden || r.now - s.check_time >= kCheckMs) {
      const TrackerWindow w = window();
      s.hidden = !w.exists || !w.visible;
      if (!s.hidden && !r.drag_active) out.settle = true;
      s.check_time = r.now;
    }
  } else if (!with_button(s, r, pointer, window(), scene, out)) {
    return out;
  }
  s.previous_pointer = pointer;
  s.previous_left = r.left;
  out.rest = !button && !r.panel_open && !r.drag_active && !r.pet_moving &&
             r.now - s.last_movement >= kTrackerRestAfterMs;
  return out;
}

namespace {

struct Tracker {
  App* app = nullptr;
  std::function<std::int64_t()> clock;
  TrackerState state;
};

TrackerReading read_tracker(Lab& lab, std::int64_t now) {
  TrackerReading r;
  r.now = now;
  DisplayPoint pointer;
  if (!display_cursor(kPetWindow, pointer)) r.pointer = pointer;
  r.left = pointer_left_button_down(kPetWindow);
  r.pointer_near = lab.pointer_near;
  r.panel_open = lab.panel_open;
  r.drag_active = lab.drag_active;
  r.pet_moving = lab.pet_moving;
  return r;
}

TrackerWindow read_window() {
  TrackerWindow w;
  w.exists = window_exists(kPetWindow);
  if (!w.exists) return w;
  w.visible = window_visible(kPetWindow);
  DisplayRect rect;
  if (!display_window_rect(kPetWindow, rect)) w.rect = rect;
  double scale = 1.0;
  if (!display_window_scale(kPetWindow, scale)) w.scale = scale;
  return w;
}

TrackerScene read_scene(Lab& lab) {
  TrackerScene scene;
  scene.size = lab.pet_size.load();
  {
    std::lock_guard hold(lab.anchor_mutex);
    scene.anchor = lab.pet_anchor;
  }
  {
    std::lock_guard hold(lab.body_mutex);
    scene.body = lab.pet_body;
    scene.pet_regions = lab.pet_regions;
  }
  std::lock_guard hold(lab.regions_mutex);
  scene.hit_regions = lab.hit_regions;
  return scene;
}

void poll(const std::shared_ptr<Tracker>& tracker) {
  App& app = *tracker->app;
  Lab* lab = app.try_state<Lab>();
  if (!lab) return;
  const TrackerStep step = tracker_poll(tracker->state, read_tracker(*lab, tracker->clock()), read_window,
                                        [lab] { return read_scene(*lab); });
  if (step.released) {
    lab->hovering = false;
    lab->pet_moving = false;
  }
  for (const TrackerEvent& e : step.events) emit_to(kPetWindow, e.event, e.payload);
  if (step.drag_shown) {
    lab->external_drag = *step.drag_shown;
    lab_apply_input_shape(*lab);
  }
  if (step.settle) lab_settle_pet(app);
  if (step.stop) return;
  if (step.rest && display_wake_on_pointer([tracker] { poll(tracker); })) return;
  timer_after(step.next, [tracker] { poll(tracker); });
}

}  // namespace

void start_lab_tracker(App& app, std::function<std::int64_t()> clock) {
  Lab* lab = app.try_state<Lab>();
  if (!lab) return;
  auto tracker = std::make_shared<Tracker>();
  tracker->app = &app;
  tracker->clock = clock ? std::move(clock) : timer_clock_ms;
  tracker->state = tracker_begin(read_tracker(*lab, tracker->clock()));
  timer_after(kTrackerFast, [tracker] { poll(tracker); });
}

}  // namespace tovel
