// scan_bench.cpp: how long the main window takes to scan and show a folder of 50,000
// entries, in the model alone and in the real Qt window (offscreen).
#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "main_window/main_form.h"
#include "settings/program_values.h"
#include "toolkit/headless_ui.h"
#include "toolkit/qt/qt_ui.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Median of `runs` timings of `work`.
template <typename Work>
double Median(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(Seconds(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string root = argc > 1 ? argv[1] : "/tmp/zelk-scan-bench";
    const int entries = argc > 2 ? std::atoi(argv[2]) : 50000;
    const std::string big = root + "/big";
    std::filesystem::create_directories(big);
    std::filesystem::create_directories(root + "/small");
    std::filesystem::create_directories(root + "/prog");
    // A program configured once: a first start would open the configuration dialog instead.
    if (!std::filesystem::exists(root + "/prog/zelk.ini"))
        std::ofstream(root + "/prog/zelk.ini") << "[settings]\r\nopen=test\r\nnewdir=newdir\r\n";
    if (std::distance(std::filesystem::directory_iterator(big), {}) != entries) {
        for (int i = 0; i < entries; ++i) {
            char name[32];
            // Mostly archives, some other files, as a download folder holds them.
            std::snprintf(name, sizeof name, i % 10 == 9 ? "note%05d.txt" : "set%05d.zip", i);
            std::ofstream(big + "/" + name).put('P');
        }
    }
    QApplication app(argc, argv);

    zelk::HeadlessUi headless(root + "/prog", root + "/small");
    zelk::MainForm model(headless);
    model.EnsureLoaded();
    double scan = Median(5, [&] {
        model.iHm_dir_entree.SetPath(big);
        model.iHm_dir_entree.SetPath(root + "/small");
    });

    zelk::QtUi ui(root + "/prog", root + "/small", "zelk");
    zelk::MainForm form(ui);
    const zelk::MainWindow shown = ui.ShowMain(form);
    QApplication::processEvents();
    double window = Median(5, [&] {
        form.iHm_dir_entree.SetPath(big);
        QApplication::processEvents();  // the list shows the new lines
        form.iHm_dir_entree.SetPath(root + "/small");
        QApplication::processEvents();
    });
    std::printf("entries=%d archives=%d\n", entries, zelk::ArchiveCount);
    std::printf("scan_model_seconds=%.3f\nscan_window_seconds=%.3f\n", scan, window);
    return 0;
}
