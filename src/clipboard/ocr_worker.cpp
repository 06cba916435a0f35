#include "clipboard/ocr_worker.hpp"

#include "clipboard/store.hpp"
#include "clipboard/watcher.hpp"
#include "core/text.hpp"
#include "platform/ocr.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace tovel {
namespace {

struct OcrJob {
  App* app = nullptr;
  std::filesystem::path database;
  std::string png;
  std::int64_t id = 0;
};

struct OcrQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<OcrJob> jobs;
  bool stopping = false;  // the worker leaves; jobs are refused meanwhile
  std::thread thread;     // the worker, once the first job asked for it
};

OcrQueue& queue() {
  static OcrQueue* instance = new OcrQueue;
  return *instance;
}

void run_job(const OcrJob& job) {
  Clipboard& clipboard = job.app->state<Clipboard>();
  {
    // Turning recognition off also drops the jobs that still wait.
    std::lock_guard hold(clipboard.mutex);
    if (!clipboard.preferences.ocrImages) return;
  }
  const OcrResult result = ocr_image_text(job.png);
  if (result.error) return;
  const std::string text = clip_ocr_cut(result.text);
  if (text.empty()) return;
  Database db;
  if (clip_db_open(job.database, db)) return;
  bool changed = false;
  if (clip_set_ocr(db, job.id, text, changed) || !changed) return;
  clip_emit(*job.app, "clip-updated", nullptr);
}

void worker() {
  pthread_setname_np(pthread_self(), "clip-ocr");
  OcrQueue& q = queue();
  for (;;) {
    OcrJob job;
    {
      std::unique_lock hold(q.mutex);
      q.cv.wait(hold, [&] { return !q.jobs.empty() || q.stopping; });
      if (q.stopping) return;
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    run_job(job);
  }
}

}  // namespace

bool clip_ocr_enqueue(App& app, const std::filesystem::path& database, std::string png, std::int64_t id) {
  OcrQueue& q = queue();
  {
    std::lock_guard hold(q.mutex);
    if (q.stopping || q.jobs.size() >= kOcrQueueLimit) return false;
    if (!q.thread.joinable()) {
      try {
        q.thread = std::thread(worker);
      } catch (const std::system_error&) {
        fatal("spawn clip-ocr worker");
      }
    }
    q.jobs.push_back({&app, database, std::move(png), id});
  }
  q.cv.notify_one();
  return true;
}

void clip_ocr_stop() {
  OcrQueue& q = queue();
  std::thread thread;
  {
    std::lock_guard hold(q.mutex);
    q.stopping = true;
    q.jobs.clear();
    thread = std::move(q.thread);
  }
  q.cv.notify_all();
  ocr_cancel_running();
  join_serving_main(thread);
  // The next job, if one ever comes, starts a new worker.
  std::lock_guard hold(q.mutex);
  q.stopping = false;
}

std::string clip_ocr_cut(std::string_view text) {
  const std::string trimmed = trim_white_space(text);
  std::size_t end = 0;
  while (end < trimmed.size()) {
    std::size_t length = 0;
    scalar_at(trimmed, end, length);
    if (end + length > kOcrTextLimit) break;
    end += length;
  }
  return trimmed.substr(0, end);
}

}  // namespace tovel
