#pragma once
// A captioned box of radio items in one column with exactly one item selected. It reports a
// change of the selection, by the user or by the program, and nothing else: clicking the item
// that is already selected reports nothing.

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

namespace greyloom {

class RadioGroup : public QGroupBox {
    Q_OBJECT
  public:
    RadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

    int itemIndex() const;
    // Selects `index`; emits selectionChanged only if that changes the selection.
    void setItemIndex(int index);
    QRadioButton* item(int index) const;
    int count() const;

  signals:
    void selectionChanged(int index);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void arrangeItems();

    QButtonGroup* buttons_;
};

}  // namespace greyloom
