#include "gui/exit_codes.hpp"

namespace corvantis {

std::string exit_code_help() {
  return "退出码:\n"
         "  0    正常结束：交易线程全部结束，没有持仓，订单都已结算\n"
         "  1    运行中出错：订单日志无法打开或写入、交易无法启动或因错误自行停止、导出或备份失败\n"
         "  2    参数或设置无效，或程序无法启动（演示交易所、配置目录的锁、交易所地址）\n"
         "  3    另一个 Corvantis 进程正在使用同一配置目录\n"
         "  4    无界面运行时没有可交易的账户（没有 config.json、文件格式错误、账户全部未能加载或\n"
         "       全部停用、EXCHANGE_CA_BUNDLE 指向的文件不可用）；没有进行任何交易\n"
         "  5    停止时仍有持仓或未结算的订单：它们保留在订单日志中，下次启动时先卖出（或结算）\n"
         "  6    没有图形显示（例如通过 SSH 启动）：请加 --headless\n"
         "  130  第二次 Ctrl-C 立即退出，且没有持仓（有持仓时为 5）；143 为第二次 SIGTERM，129 为 SIGHUP\n";
}

}  // namespace corvantis
