// SPDX-License-Identifier: GPL-3.0-or-later
#include "widget_bench.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <cstdlib>

namespace companys::bench {
namespace {

void quietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The offscreen platform cannot raise windows and says so at every Show().
    if (message.startsWith(QStringLiteral("This plugin does not support"))) return;
    qt_message_output(type, context, message);
}

}  // namespace

int runWidgetBenchmarks(int argc, char** argv,
                        const std::function<void(platform::TApplication&)>& prepare) {
    // Widgets without a display, before Qt picks a platform.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    qInstallMessageHandler(quietOffscreen);
    platform::TApplication application(argc, argv);
    if (prepare) prepare(application);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace companys::bench
