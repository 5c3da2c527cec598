// The web page's work for one frame, natively and without a display: the
// page's platform and the saver window compiled for this machine, each frame
// one step, the frame composed and the picture expanded to 32-bit pixels,
// as quellora_bench_frame does in the page. Prints the time per frame.
//
// usage: web_frame [FRAMES]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_clock.h"
#include "platform/application.h"
#include "platform/web/web_platform.h"
#include "saver/form1.h"

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    quellora::web::WebPlatform platform;
    quellora::Application app(platform);
    quellora::TForm1 form(platform, app, 0, /*isMainForm=*/true);
    form.GetWindow()->Show();
    std::vector<double> ms;
    uint32_t sum = 0;
    for (int i = 0; i < frames + 20; ++i) {
        const double t0 = quellora::bench::NowMs();
        form.Anim().AutoMove();
        form.Anim().ReDraw();
        platform.Paint(nullptr);
        const double t1 = quellora::bench::NowMs();
        sum += platform.Pixels()[(i * 7919) % (1024 * 768)];  // keeps the work
        if (i >= 20) ms.push_back(t1 - t0);  // after a warm-up
    }
    std::sort(ms.begin(), ms.end());
    double mean = 0;
    for (double v : ms) mean += v;
    mean /= static_cast<double>(ms.size());
    std::printf("median %.3f ms, mean %.3f ms over %zu frames (%u)\n", ms[ms.size() / 2], mean, ms.size(), sum & 1);
    return 0;
}
