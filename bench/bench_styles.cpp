// The look's styles against Qt's Fusion style, in one run: a scroll bar and
// a check box painted into an image, the same widget under each style. The
// themed scroll bar reads its groove colours from the theme on every paint.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>

#include <stdlib.h>

#include <memory>

#include "kv_app_base/style/kvstyles.h"
#include "kv_app_base/style/kvtheme.h"

namespace {

QApplication* app()
{
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_styles";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    initLookResources();
    ckvTheme("corvaneqcgen2");
    return a;
  }();
  return application;
}

enum Look { kBrisca, kMx, kFusion };

std::unique_ptr<QStyle> makeStyle(Look look)
{
  switch (look) {
  case kBrisca: return std::unique_ptr<QStyle>(new QBriscaKVStyle);
  case kMx: return std::unique_ptr<QStyle>(new QMxStyle);
  default: return std::unique_ptr<QStyle>(QStyleFactory::create("Fusion"));
  }
}

template <typename W>
void paintLoop(benchmark::State& state, W& widget)
{
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    image.fill(Qt::black);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ScrollBar(benchmark::State& state)
{
  app();
  std::unique_ptr<QStyle> style = makeStyle(static_cast<Look>(state.range(0)));
  QScrollBar bar(Qt::Horizontal);
  bar.setStyle(style.get());
  bar.resize(400, 17);
  bar.setRange(0, 1000);
  bar.setPageStep(100);
  bar.setValue(300);
  paintLoop(state, bar);
}

void BM_CheckBox(benchmark::State& state)
{
  app();
  std::unique_ptr<QStyle> style = makeStyle(static_cast<Look>(state.range(0)));
  QCheckBox box("Show safe area");
  box.setStyle(style.get());
  box.resize(160, 24);
  box.setChecked(true);
  paintLoop(state, box);
}

}  // namespace

// Argument: 0 QBriscaKVStyle, 1 QMxStyle, 2 Fusion.
BENCHMARK(BM_ScrollBar)->Arg(kBrisca)->Arg(kMx)->Arg(kFusion);
BENCHMARK(BM_CheckBox)->Arg(kBrisca)->Arg(kMx)->Arg(kFusion);

BENCHMARK_MAIN();
