#pragma once
// One piece of work at a time on a thread of its own, its outcome handed back to the GUI thread.
#include <QObject>
#include <functional>
#include <string>
#include <thread>

namespace corvantis {

class BackgroundJob {
 public:
  BackgroundJob() = default;
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;
  // Waits for work still running.
  ~BackgroundJob();

  // Runs `work` on a thread of its own; then `done` runs on the GUI thread with the error text
  // ("" when `work` succeeded), unless `owner` is gone by then. Returns false, doing nothing,
  // while earlier work has not finished.
  bool start(QObject* owner, std::function<void()> work, std::function<void(const std::string& error)> done);
  // Returns true from start() until just before `done` runs.
  bool busy() const { return busy_; }

 private:
  std::thread thread_;
  bool busy_ = false;  // GUI thread only
};

}  // namespace corvantis
