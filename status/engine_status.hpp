#pragma once
// The status page's figures, read from a running engine: snapshots where the engine keeps them,
// the order journal at most once a second however often the page asks.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "engine/bot_engine.hpp"
#include "status/status_log.hpp"
#include "status/status_routes.hpp"

namespace corvantis {

class EngineStatus : public StatusSource {
 public:
  // `wall_now`: the wall clock in seconds (none: the system's). `paper`: the engine paper-trades,
  // and the status says 模拟盘 ("mode", "paper" and its state text).
  EngineStatus(BotEngine& engine, const StatusLog& log, std::function<double()> wall_now = {}, bool paper = false);

  nlohmann::ordered_json status() override;
  nlohmann::ordered_json accounts() override;
  nlohmann::ordered_json holdings() override;
  nlohmann::ordered_json markets() override;
  nlohmann::ordered_json chart() override;
  nlohmann::ordered_json log(std::uint64_t after) override;
  std::string metrics() override;

 private:
  // What is read from the journal, at most once a second.
  struct JournalFigures {
    bool readable = false;
    double midnight = 0;
    std::map<std::string, Figures> today, all_time;  // key: account_key
    std::vector<SetAside> set_aside;
    std::vector<JournalOrder> unconfirmed;
    std::vector<FigurePoint> series;  // the last 7 days
    std::vector<Holding> of_others;   // shares in the wallets that trades made elsewhere moved
  };
  std::shared_ptr<const JournalFigures> journal_figures();
  // Returns the note of each account (key: account_key).
  std::map<std::string, std::string> notes() const;

  BotEngine& engine_;
  const StatusLog& log_;
  std::function<double()> wall_now_;
  bool paper_ = false;
  std::mutex mutex_;
  std::shared_ptr<const JournalFigures> figures_;
  std::chrono::steady_clock::time_point figures_at_;
};

}  // namespace corvantis
