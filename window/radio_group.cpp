#include "window/radio_group.hpp"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QRadioButton>

namespace greyloom {

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this)) {
    buttons_->setExclusive(true);
    int id = 0;
    for (const QString& text : items) buttons_->addButton(new QRadioButton(text, this), id++);
    if (!items.isEmpty()) buttons_->button(0)->setChecked(true);
    // idToggled(id, true) comes once per change of the selection, whoever changed it; a click on
    // the checked item only emits idClicked, which is deliberately not used.
    connect(buttons_, &QButtonGroup::idToggled, this, [this](int index, bool checked) {
        if (checked) emit selectionChanged(index);
    });
    arrangeItems();
}

int RadioGroup::itemIndex() const { return buttons_->checkedId(); }

void RadioGroup::setItemIndex(int index) {
    if (QAbstractButton* b = buttons_->button(index)) b->setChecked(true);
}

QRadioButton* RadioGroup::item(int index) const {
    return qobject_cast<QRadioButton*>(buttons_->button(index));
}

int RadioGroup::count() const { return static_cast<int>(buttons_->buttons().size()); }

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    arrangeItems();
}

void RadioGroup::arrangeItems() {
    // One column, the items spread evenly over the room below the caption, as wide as the frame
    // allows: the longest item needs nearly all of it.
    constexpr int kLeft = 3;
    const int n = count();
    if (n == 0) return;
    const int top = fontMetrics().height() + 2;
    const int itemHeight = (height() - top - 4) / n;
    for (int i = 0; i < n; ++i)
        buttons_->button(i)->setGeometry(kLeft, top + i * itemHeight, width() - kLeft - 2,
                                         itemHeight);
}

}  // namespace greyloom
