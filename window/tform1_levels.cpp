// TForm1's commands on the levels: the histogram dock, Apply Mapping and its undo, Auto, Export
// Table and the comparison with the original.

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <exception>
#include <utility>

#include "files/lut_formats.hpp"
#include "files/picture_levels.hpp"
#include "mapping/auto_positions.hpp"
#include "window/busy_cursor.hpp"
#include "window/histogram_pane.hpp"
#include "window/picture_view.hpp"
#include "window/radio_group.hpp"
#include "window/settings.hpp"
#include "window/tform1.hpp"

namespace greyloom {

void TForm1::createLevelCommands() {
    histogramDock->setObjectName(QStringLiteral("histogramDock"));  // saveState's key
    histogramDock->setAllowedAreas(Qt::BottomDockWidgetArea | Qt::TopDockWidgetArea);
    histogramDock->setWidget(histogramPane);
    addDockWidget(Qt::BottomDockWidgetArea, histogramDock);
    histogramAction->setText(tr("&Histogram"));
    histogramAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    viewMenu->addSeparator();
    viewMenu->addAction(histogramAction);

    histogramPane->setLogScale(
        openSettings()->value(settings_key::kHistogramLogScale, false).toBool());
    connect(histogramPane, &HistogramPane::logScaleChanged, this,
            [](bool on) { openSettings()->setValue(settings_key::kHistogramLogScale, on); });
    connect(histogramPane->autoButton, &QPushButton::clicked, this, &TForm1::autoSetSliders);
    connect(histogramPane->originalButton, &QPushButton::pressed, this,
            [this] { showOriginal(true); });
    connect(histogramPane->originalButton, &QPushButton::released, this,
            [this] { showOriginal(false); });

    // After Write, before Quit.
    fileMenu->insertAction(writeAction, exportTableAction);
    fileMenu->insertAction(exportTableAction, writeAction);
    connect(exportTableAction, &QAction::triggered, this, &TForm1::exportTable);

    QMenu* image = imageMenu();
    image->addAction(applyMappingAction);
    image->addAction(undoApplyAction);
    image->addSeparator();
    image->addAction(autoAction);
    applyMappingAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    undoApplyAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    autoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
    connect(applyMappingAction, &QAction::triggered, this, &TForm1::applyMapping);
    connect(undoApplyAction, &QAction::triggered, this, &TForm1::undoApply);
    connect(autoAction, &QAction::triggered, this, &TForm1::autoSetSliders);

    // The key is held wherever the focus is, also in a floating dock.
    qApp->installEventFilter(this);
    updateCommands();
}

void TForm1::countPictureLevels() {
    const GrayPicture& picture = Image1->picture();
    histogramPane->setCounts(picture.empty() ? std::nullopt
                                             : std::optional<Histogram>(countLevels(picture)));
}

void TForm1::applyMapping() {
    if (Image1->picture().empty()) return;
    {
        const BusyCursor busy;
        BeforeApply before{Image1->picture(),
                           histogramPane->counts(),
                           Op,
                           BrightScrollBar1->minimum(),
                           BrightScrollBar1->value(),
                           ContrastScrollBar1->minimum(),
                           ContrastScrollBar1->maximum(),
                           ContrastScrollBar1->value()};
        // Two pictures at most: the kept copy and the view's own, baked in place, which keeps
        // the zoom and the part shown.
        Image1->bakeLevels(MappedColors.table, GrayColors);
        // The baked levels' counts are the mapped counts the pane already holds for this table.
        Histogram baked{};
        mapHistogram(before.counts, MappedColors.table, baked);
        histogramPane->setCounts(baked);
        beforeApply_ = std::move(before);
    }
    // Back to the neutral preset, as after an open.
    Op = 0;
    RadioGroup1->setItemIndex(0);
    RadioGroup1Click();
    updateCommands();
}

void TForm1::undoApply() {
    if (!beforeApply_) return;
    BeforeApply before = std::move(*beforeApply_);
    beforeApply_.reset();
    Image1->replaceLevels(std::move(before.picture));
    histogramPane->setCounts(before.counts);
    FormResize();
    // The mode through its own selection, then the ranges and positions it had; the last
    // update below settles the table whatever the steps ran.
    RadioGroup1->setItemIndex(before.op);
    Op = before.op;
    BrightScrollBar1->setMinimum(before.brightMin);
    BrightScrollBar1->setValue(before.bright);
    ContrastScrollBar1->setRange(before.contrastMin, before.contrastMax);
    ContrastScrollBar1->setValue(before.contrast);
    ScrollBarChange();
    updateCommands();
}

void TForm1::autoSetSliders() {
    if (!histogramPane->hasPicture()) return;
    const SliderRanges ranges{BrightScrollBar1->minimum(), BrightScrollBar1->maximum(),
                              ContrastScrollBar1->minimum(), ContrastScrollBar1->maximum()};
    const SliderPositions p = autoPositions(static_cast<Mode>(Op), histogramPane->counts(), ranges);
    BrightScrollBar1->setValue(p.b);
    ContrastScrollBar1->setValue(p.c);
}

void TForm1::exportTable() {
    if (!dialogs_->execute(this, ExportDialog)) return;
    const LutFormat format = ExportDialog.selectedFilter.startsWith(QStringLiteral("CSV"))
                                 ? LutFormat::Csv
                                 : LutFormat::ImageJ;
    try {
        const BusyCursor busy;
        writeLutFile(QFile::encodeName(ExportDialog.FileName).toStdString(), MappedColors, format);
    } catch (const std::exception& e) {
        dialogs_->showMessage(this, tr("Cannot export the table"),
                              QString::fromLocal8Bit(e.what()));
    }
}

void TForm1::showOriginal(bool on) {
    if (showingOriginal_ == on) return;
    showingOriginal_ = on;
    Image1->setColorTable(on ? GrayColors : MappedColors.table);
    Image1->update();
}

bool TForm1::filterCompareKey(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::WindowDeactivate && watched == this) {
        showOriginal(false);  // the release would go to another window
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Backslash || key->modifiers() != Qt::NoModifier) return false;
    // Only keys meant for this window or its floating dock. The filter sees the key before the
    // widget it goes to and, taken here, it goes no further.
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget->window() != this && widget->window() != histogramDock)) return false;
    if (!key->isAutoRepeat()) showOriginal(type == QEvent::KeyPress);
    return true;
}

}  // namespace greyloom
