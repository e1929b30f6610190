#include "gui/background_job.hpp"

#include <QCoreApplication>
#include <QPointer>

namespace corvantis {

BackgroundJob::~BackgroundJob() {
  if (thread_.joinable()) thread_.join();
}

bool BackgroundJob::start(QObject* owner, std::function<void()> work, std::function<void(const std::string&)> done) {
  if (busy_) return false;
  busy_ = true;
  if (thread_.joinable()) thread_.join();  // the last one has ended: its result was applied
  QPointer<QObject> alive(owner);
  thread_ = std::thread([this, alive, work = std::move(work), done = std::move(done)] {
    std::string error;
    try {
      work();
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "未知错误";
    }
    // The owner holds this job: while it lives, so does the job.
    QMetaObject::invokeMethod(qApp, [this, alive, done, error] {
      if (!alive) return;
      busy_ = false;
      done(error);
    }, Qt::QueuedConnection);
  });
  return true;
}

}  // namespace corvantis
