#pragma once

#include <QString>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace quellit {
class GridView;
}

// The line above a data grid: a filter by device name and the export of what the grid shows
// (sorted and filtered as on screen) to CSV or XLSX. Binding it turns on the grid's sorting and
// filter and keeps the column widths the operator drags in Client.ini under the grid's name.
class GridTools final : public QWidget {
    Q_OBJECT
  public:
    enum class Format { Csv, Xlsx };

    explicit GridTools(QWidget* parent = nullptr);
    ~GridTools() override;

    void bind(quellit::GridView* grid, const QString& gridName);
    QLineEdit* filterBox() const { return m_filter; }
    QToolButton* exportButton() const { return m_export; }

    // Asks where (the file dialog seam) and writes; true when a file was written.
    bool exportShown(Format format);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void retranslate();

    quellit::GridView* m_grid = nullptr;
    QString m_name;
    QLineEdit* m_filter = nullptr;
    QToolButton* m_export = nullptr;
    QString m_exportDir; // the folder of the last export that worked
};
