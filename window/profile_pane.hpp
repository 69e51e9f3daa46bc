#pragma once
// The line profile's pane: the source values (in the file's units) and the mapped levels along
// the line drawn on the picture, plotted against the distance from its start, with the point
// under the pointer told below. It follows the line, the picture, the range and the table, so
// every slider step shows in it at once; Copy and Save give its CSV.

#include <QWidget>
#include <vector>

#include "mapping/line_profile.hpp"

class QLabel;
class QPushButton;

namespace greyloom {

class PictureDocument;
class PictureView;

class ProfilePlot : public QWidget {
    Q_OBJECT
  public:
    explicit ProfilePlot(QWidget* parent = nullptr);
    void setRows(const std::vector<ProfileRow>* rows) { rows_ = rows; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The row under the plot's column x, if any.
    const ProfileRow* rowAt(int x) const;

  signals:
    void pointed(const ProfileRow* row);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    const std::vector<ProfileRow>* rows_ = nullptr;
};

class ProfilePane : public QWidget {
    Q_OBJECT
  public:
    explicit ProfilePane(QWidget* parent = nullptr);
    void observe(const PictureDocument* document, const PictureView* view);

    const std::vector<ProfileRow>& rows() const { return rows_; }
    // "distance,x,y,value,ranged,mapped" and a line a point, as greyloom-cli profile prints it.
    QString csv() const;

    ProfilePlot* const plot;
    QLabel* const readout;
    QPushButton* const copyButton;
    QPushButton* const saveButton;

  signals:
    void saveRequested();

  private:
    void recompute();
    void tell(const ProfileRow* row);
    void tellCount();

    const PictureDocument* document_ = nullptr;
    const PictureView* view_ = nullptr;
    std::vector<ProfileRow> rows_;
};

}  // namespace greyloom
