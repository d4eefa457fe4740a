// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs Google Benchmark inside an application object on the offscreen platform, for
// benchmarks of windows and controls; `prepare` runs once the application exists.
#include <functional>

#include "pupil/platform/application.h"

namespace companys::bench {

int runWidgetBenchmarks(int argc, char** argv,
                        const std::function<void(platform::TApplication&)>& prepare = {});

}  // namespace companys::bench
