// TForm1's menu commands, each declared once: its place, text, keys, what it runs and when it is
// available. The menus are built from the table, and updateCommands() enables from it.

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <vector>

#include "window/dialogs.hpp"
#include "window/histogram_pane.hpp"
#include "window/picture_document.hpp"
#include "window/picture_view.hpp"
#include "window/settings.hpp"
#include "window/tform1.hpp"

namespace greyloom {

struct TForm1::Command {
    QMenu* const TForm1::*menu;
    // The action, made here unless a widget provides it (the dock's own toggle); or, for a row
    // that places a submenu, nothing.
    QAction* TForm1::*action = nullptr;
    QMenu* const TForm1::*submenu = nullptr;
    const char* text = nullptr;  // in TForm1's translation context
    QList<QKeySequence> keys = {};
    // Runs on the action's trigger (a checkable one's toggle), with its checked state.
    void (*run)(TForm1&, bool checked) = nullptr;
    // Whether the command is available; none: always.
    bool (*enabled)(const TForm1&) = nullptr;
    bool separatorBefore = false;
    // Checkable, its state kept across runs under this key, with this default.
    const char* setting = nullptr;
    bool settingDefault = false;
    bool checkable = false;
    const char* toolTip = nullptr;
};

namespace {

bool withPicture(const TForm1& w) { return !w.opening() && w.document->hasPicture(); }

}  // namespace

const std::vector<TForm1::Command>& TForm1::commands() {
    using T = TForm1;
    static const std::vector<Command> table = {
        {.menu = &T::fileMenu,
         .action = &T::openAction,
         .text = QT_TR_NOOP("&Open\u2026"),
         .keys = {QKeySequence::Open},
         .run = [](T& w, bool) { w.OpenButtonClick(); },
         .enabled = [](const T& w) { return !w.opening(); }},
        {.menu = &T::fileMenu, .submenu = &T::recentMenu},
        {.menu = &T::fileMenu,
         .action = &T::writeAction,
         .text = QT_TR_NOOP("&Write\u2026"),
         .keys = {QKeySequence::Save},
         .run = [](T& w, bool) { w.WriteButtonClick(); },
         .enabled = withPicture},
        {.menu = &T::fileMenu,
         .action = &T::exportTableAction,
         .text = QT_TR_NOOP("Export &Table\u2026"),
         .run = [](T& w, bool) { w.exportTable(); }},
        {.menu = &T::fileMenu,
         .action = &T::memoryLimitAction,
         .text = QT_TR_NOOP("Memory &Limit\u2026"),
         .run = [](T& w, bool) { w.chooseMemoryLimit(); },
         .separatorBefore = true},
        // Not QKeySequence::Quit: some platform themes give it no key at all.
        {.menu = &T::fileMenu,
         .action = &T::quitAction,
         .text = QT_TR_NOOP("&Quit"),
         .keys = {QKeySequence(Qt::CTRL | Qt::Key_Q)},
         .run = [](T& w, bool) { w.close(); },
         .separatorBefore = true},

        {.menu = &T::editMenu,
         .action = &T::undoAction,
         .text = QT_TR_NOOP("&Undo"),
         .keys = {QKeySequence(Qt::CTRL | Qt::Key_Z)},
         .run = [](T& w, bool) { w.undo(); },
         .enabled = [](const T& w) { return withPicture(w) && w.document->history().canUndo(); }},
        {.menu = &T::editMenu,
         .action = &T::redoAction,
         .text = QT_TR_NOOP("&Redo"),
         .keys = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
         .run = [](T& w, bool) { w.redo(); },
         .enabled = [](const T& w) { return withPicture(w) && w.document->history().canRedo(); }},

        // Ctrl+= too: on most keyboards "+" needs Shift, and the key under it is "=".
        {.menu = &T::viewMenu,
         .action = &T::zoomInAction,
         .text = QT_TR_NOOP("Zoom &In"),
         .keys = {QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)},
         .run = [](T& w, bool) { w.Image1->zoomIn(); },
         .enabled = withPicture},
        {.menu = &T::viewMenu,
         .action = &T::zoomOutAction,
         .text = QT_TR_NOOP("Zoom &Out"),
         .keys = {QKeySequence::ZoomOut},
         .run = [](T& w, bool) { w.Image1->zoomOut(); },
         .enabled = withPicture},
        {.menu = &T::viewMenu,
         .action = &T::fitToWindowAction,
         .text = QT_TR_NOOP("&Fit to Window"),
         .keys = {QKeySequence(Qt::CTRL | Qt::Key_0)},
         .run = [](T& w, bool) { w.Image1->fitToWindow(); },
         .enabled = withPicture},
        {.menu = &T::viewMenu,
         .action = &T::actualSizeAction,
         .text = QT_TR_NOOP("&Actual Size"),
         .keys = {QKeySequence(Qt::CTRL | Qt::Key_1)},
         .run = [](T& w, bool) { w.Image1->actualSize(); },
         .enabled = withPicture},
        {.menu = &T::viewMenu,
         .action = &T::fitLargeOnOpenAction,
         .text = QT_TR_NOOP("Fit &Large Pictures on Open"),
         .separatorBefore = true,
         .setting = settings_key::kFitLargeOnOpen,
         .settingDefault = true,
         .checkable = true},
        {.menu = &T::viewMenu,
         .action = &T::keepMappingAction,
         .text = QT_TR_NOOP("&Keep Mapping for the Next Picture"),
         .setting = settings_key::kKeepMapping,
         .checkable = true,
         .toolTip = QT_TR_NOOP("Open the next picture with this mode, these positions, this "
                               "range and these colours")},
        {.menu = &T::viewMenu,
         .action = &T::histogramAction,
         .text = QT_TR_NOOP("&Histogram"),
         .keys = {QKeySequence(Qt::CTRL | Qt::Key_H)},
         .separatorBefore = true},
        {.menu = &T::viewMenu,
         .action = &T::showClippingAction,
         .text = QT_TR_NOOP("Show &Clipping"),
         .keys = {QKeySequence(Qt::CTRL | Qt::Key_K)},
         .run = [](T& w, bool on) { w.Image1->setShowClipping(on); },
         .checkable = true},
        {.menu = &T::viewMenu,
         .action = &T::nextPageAction,
         .text = QT_TR_NOOP("Next &Page"),
         .keys = {QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
         .run = [](T& w, bool) { w.showPage(w.page_ + 1); },
         .enabled = [](const T& w) { return w.severalPages() && w.page_ + 1 < w.pages_; },
         .separatorBefore = true},
        {.menu = &T::viewMenu,
         .action = &T::previousPageAction,
         .text = QT_TR_NOOP("Pre&vious Page"),
         .keys = {QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
         .run =
             [](T& w, bool) {
                 if (w.page_ > 0) w.showPage(w.page_ - 1);
             },
         .enabled = [](const T& w) { return w.severalPages() && w.page_ > 0; }},
        {.menu = &T::viewMenu,
         .action = &T::playAction,
         .text = QT_TR_NOOP("Pla&y Pages"),
         .run = [](T& w, bool on) { w.play(on); },
         .enabled = [](const T& w) { return w.severalPages() || w.playAction->isChecked(); },
         .checkable = true,
         .toolTip = QT_TR_NOOP("Show the pages one after another (Space on the picture)")},
        {.menu = &T::viewMenu,
         .action = &T::stackHistogramAction,
         .text = QT_TR_NOOP("Stac&k Histogram"),
         .run = [](T& w, bool) { w.countStack(); },
         .enabled = [](const T& w) { return w.severalPages(); },
         .checkable = true,
         .toolTip = QT_TR_NOOP("Auto, Auto Range and the histogram count every page, not the one "
                               "shown")},
        {.menu = &T::viewMenu, .submenu = &T::colorsMenu},

        {.menu = &T::imageMenu_,
         .action = &T::applyMappingAction,
         .text = QT_TR_NOOP("&Apply Mapping"),
         .keys = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)},
         .run = [](T& w, bool) { w.applyMapping(); },
         .enabled = withPicture},
        // Edit > Undo covers it: no key of its own.
        {.menu = &T::imageMenu_,
         .action = &T::undoApplyAction,
         .text = QT_TR_NOOP("&Undo Apply"),
         .run = [](T& w, bool) { w.undoApply(); },
         .enabled = [](const T& w) { return withPicture(w) && w.document->canUndoApply(); }},
        {.menu = &T::imageMenu_,
         .action = &T::resetAction,
         .text = QT_TR_NOOP("&Reset"),
         .keys = {QKeySequence(Qt::CTRL | Qt::Key_R)},
         .run = [](T& w, bool) { w.reset(); },
         .enabled = withPicture,
         .separatorBefore = true},
        {.menu = &T::imageMenu_,
         .action = &T::autoAction,
         .text = QT_TR_NOOP("A&uto"),
         .keys = {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U)},
         .run = [](T& w, bool) { w.autoSetSliders(); },
         .enabled = withPicture},
        {.menu = &T::imageMenu_,
         .action = &T::drawRegionAction,
         .text = QT_TR_NOOP("Draw Re&gion"),
         .run = [](T& w, bool on) { w.chooseTool(PictureView::Tool::Region, on); },
         .separatorBefore = true,
         .checkable = true,
         .toolTip = QT_TR_NOOP("A drag on the picture draws the region the histogram and Auto "
                               "count (Escape clears it)")},
        {.menu = &T::imageMenu_,
         .action = &T::drawLineAction,
         .text = QT_TR_NOOP("Draw &Profile Line"),
         .run = [](T& w, bool on) { w.chooseTool(PictureView::Tool::Line, on); },
         .checkable = true,
         .toolTip = QT_TR_NOOP("A drag on the picture draws a line whose profile is plotted "
                               "(Shift: horizontal, vertical or diagonal)")},
        {.menu = &T::imageMenu_,
         .action = &T::loadTableAction,
         .text = QT_TR_NOOP("Load &Table\u2026"),
         .run =
             [](T& w, bool) {
                 if (w.dialogs_->execute(&w, w.TableDialog)) w.loadTable(w.TableDialog.FileName);
             },
         .separatorBefore = true},
        {.menu = &T::imageMenu_,
         .action = &T::saveSettingsAction,
         .text = QT_TR_NOOP("&Save Settings\u2026"),
         .run = [](T& w, bool) { w.saveSettings(); }},
        {.menu = &T::imageMenu_,
         .action = &T::loadSettingsAction,
         .text = QT_TR_NOOP("&Load Settings\u2026"),
         .run =
             [](T& w, bool) {
                 FileDialog& dialog = w.LoadSettingsDialog;
                 if (dialog.FileName.isEmpty() && dialog.folder.isEmpty())
                     dialog.folder =
                         openSettings()->value(settings_key::kSettingsFolder).toString();
                 if (w.dialogs_->execute(&w, dialog)) w.loadSettings(dialog.FileName);
             }},
        {.menu = &T::imageMenu_, .submenu = &T::recentSettingsMenu},
        {.menu = &T::imageMenu_,
         .action = &T::savePresetAction,
         .text = QT_TR_NOOP("Save Pr&eset\u2026"),
         .run = [](T& w, bool) { w.savePreset(); },
         .enabled = withPicture,
         .toolTip = QT_TR_NOOP("Keeps the settings under a name, offered in Windows and Presets "
                               "and taken by greyloom-cli --settings NAME")},

        {.menu = &T::helpMenu,
         .action = &T::aboutAction,
         .text = QT_TR_NOOP("&About Greyloom"),
         .run = [](T& w, bool) { w.showAbout(); }},
    };
    return table;
}

void TForm1::createCommands() {
    for (QMenu* menu : {fileMenu, editMenu, viewMenu, imageMenu_, helpMenu})
        menuBar()->addMenu(menu);
    for (const Command& c : commands()) {
        QMenu* menu = this->*c.menu;
        if (c.separatorBefore) menu->addSeparator();
        if (c.submenu != nullptr) {
            menu->addMenu(this->*c.submenu);
            continue;
        }
        QAction*& action = this->*c.action;
        if (action == nullptr) action = new QAction(this);
        action->setText(tr(c.text));
        action->setShortcuts(c.keys);
        if (c.toolTip != nullptr) action->setToolTip(tr(c.toolTip));
        menu->addAction(action);
        if (c.checkable) action->setCheckable(true);
        if (c.setting != nullptr) {
            action->setChecked(openSettings()->value(c.setting, c.settingDefault).toBool());
            const char* key = c.setting;
            connect(action, &QAction::toggled, this,
                    [key](bool on) { openSettings()->setValue(key, on); });
        }
        if (c.run == nullptr) continue;
        const auto run = c.run;
        if (c.checkable) {
            connect(action, &QAction::toggled, this, [this, run](bool on) { run(*this, on); });
        } else {
            connect(action, &QAction::triggered, this, [this, run](bool on) { run(*this, on); });
        }
    }
}

void TForm1::updateCommands() {
    for (const Command& c : commands())
        if (c.action != nullptr && c.enabled != nullptr)
            (this->*c.action)->setEnabled(c.enabled(*this));
    // The panel's buttons and the pane's follow the menu's commands.
    const bool picture = withPicture(*this);
    WriteButton->setEnabled(picture);
    histogramPane->autoButton->setEnabled(picture);
    ResetButton->setEnabled(picture);
}

}  // namespace greyloom
