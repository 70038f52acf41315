#include "views/QxUnit.h"

#include "platform/charts/TrendChart.h"
#include "platform/core/Error.h"
#include "platform/widgets/MessageSeam.h"
#include "protocol/Statements.h"
#include "session/SharedObjects.h"

#include "ui_QxUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLineSeries>
#include <QPushButton>

#include <array>
#include <charconv>
#include <cmath>

using quellit::protocol::buildStatement;
using quellit::protocol::Statement;

bool Show_Flow_Curve = false;
bool Show_Velocity_Curve = false;
bool Show_Percent_Curve = false;
bool Show_Forward_Curve = false;
bool Show_Reverse_Curve = false;

namespace {

struct Curve {
    const char* title;
    int position; // column of the reading
    QRgb colour;
    bool* flag;
};

// The cumulative curves draw the amounts since the previous reading, not the register totals.
const std::array<Curve, 5> Curves = {{
    {QT_TRANSLATE_NOOP("TQx_Form", "瞬时流量"), 2, qRgb(0, 0, 255), &Show_Flow_Curve},
    {QT_TRANSLATE_NOOP("TQx_Form", "瞬时流速"), 3, qRgb(255, 0, 0), &Show_Velocity_Curve},
    {QT_TRANSLATE_NOOP("TQx_Form", "流量百分比"), 4, qRgb(0, 0, 64), &Show_Percent_Curve},
    {QT_TRANSLATE_NOOP("TQx_Form", "正向累积"), 16, qRgb(191, 145, 49), &Show_Forward_Curve},
    {QT_TRANSLATE_NOOP("TQx_Form", "反向累积"), 17, qRgb(89, 6, 35), &Show_Reverse_Curve},
}};

constexpr int DeviceNamePosition = 3;
constexpr int TimePosition = 21;

bool parseNumber(QByteArrayView text, double& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && std::isfinite(value);
}

} // namespace

TQx_Form::TQx_Form(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TQx_Form>()) {
    ui->setupUi(this);
    const std::array<QCheckBox*, 5> boxes = {ui->chk1, ui->chk2, ui->chk3, ui->chk4, ui->chk5};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        connect(boxes[i], &QCheckBox::clicked, this,
                [flag = Curves[i].flag](bool checked) { *flag = checked; });
    }
    connect(ui->btn1, &QPushButton::clicked, this,
            [this] { quellit::guarded([this] { btn1Click(); }); });
    FormCreate();
}

TQx_Form::~TQx_Form() = default;

void TQx_Form::FormCreate() {
    ApplyStoredLanguage();
    ui->retranslateUi(this);
    // A new view starts from cleared flags, so its unchecked boxes tell what the next drawing
    // shows.
    for (const Curve& curve : Curves)
        *curve.flag = false;
    ui->cht1->setTitle(chartTitle());
    LoadDevices();
}

void TQx_Form::LoadDevices() {
    ui->cbb1->clear();
    try {
        // Without a class (the hidden instance made before the login) nothing can be found:
        // no round trip, which could wait long on a server that does not answer.
        quellit::MemTable* table = Shared().fdmtbl1;
        if (table && !Cur_Class_Id.isEmpty()) {
            quellit::selectInto(Shared().con1,
                                buildStatement(Statement::ClassDevices, {Cur_Class_Id}), *table);
            for (table->first(); !table->eof(); table->next())
                ui->cbb1->addItem(table->field(DeviceNamePosition));
        }
    } catch (const std::exception&) {
        // The list keeps the names read so far.
    }
    ui->cbb1->setCurrentIndex(-1);
    if (const QString notice = UnreachableNotice(); !notice.isEmpty())
        ui->cht1->setTitle(notice);
}

QString TQx_Form::chartTitle() const {
    return m_titleDevice.isEmpty() ? tr("数据曲线") : tr("%1数据曲线").arg(m_titleDevice);
}

void TQx_Form::btn1Click() {
    quellit::TrendChart* chart = ui->cht1;
    chart->removeAllSeries();
    m_titleDevice = ui->cbb1->currentText();
    chart->setTitle(chartTitle());
    std::array<QLineSeries*, Curves.size()> series{};
    for (std::size_t i = 0; i < Curves.size(); ++i)
        series[i] = chart->createSeries(tr(Curves[i].title), QColor(Curves[i].colour));
    // A list left empty while the server was out of reach is asked for again.
    if (ui->cbb1->count() == 0) {
        LoadDevices();
        if (const QString notice = UnreachableNotice(); !notice.isEmpty())
            throw quellit::Error(notice);
    }
    if (ui->cbb1->currentIndex() < 0) {
        quellit::MessageSeam::inform(this, tr("请选择设备后绘制曲线！"));
        return;
    }

    TServerMethodsClient proxy(Shared().con1);
    quellit::MemTable& table = *Shared().fdmtbl1;
    quellit::loadInto(
        proxy, buildStatement(Statement::DeviceReadings, {Cur_Class_Id, m_titleDevice}), table);
    const quellit::protocol::Dataset& readings = table.data();
    const qsizetype rows = readings.rowCount();
    if (rows > 0)
        table.value(0, TimePosition); // an answer without the time column fails here, by name

    // Prepared lists, handed over whole: one update of each curve instead of one per point.
    std::array<QList<QPointF>, Curves.size()> points;
    for (auto& list : points)
        list.reserve(rows);
    QStringList labels;
    labels.reserve(rows);
    for (qsizetype row = 0; row < rows; ++row) {
        labels.append(QString::fromUtf8(readings.rawValue(row, TimePosition)));
        for (std::size_t i = 0; i < Curves.size(); ++i) {
            const QByteArrayView text = readings.rawValue(row, Curves[i].position);
            // A missing value is left out of its curve rather than drawn as a false zero.
            if (text.isEmpty())
                continue;
            double value = 0;
            if (!parseNumber(text, value))
                throw quellit::Error(
                    tr("读数中的“%1”不是数值（%2，%3）")
                        .arg(QString::fromUtf8(text), tr(Curves[i].title), labels.constLast()));
            points[i].append(QPointF(static_cast<qreal>(row), value));
        }
    }
    chart->setPointLabels(std::move(labels));
    for (std::size_t i = 0; i < Curves.size(); ++i)
        chart->setPoints(series[i], std::move(points[i]));
    QList<QLineSeries*> shown;
    for (std::size_t i = 0; i < Curves.size(); ++i) {
        if (*Curves[i].flag)
            shown.append(series[i]);
    }
    chart->showSeries(shown);
}

void TQx_Form::retranslate() {
    ui->retranslateUi(this);
    ui->cht1->setTitle(chartTitle());
    const QList<QLineSeries*>& series = ui->cht1->allSeries();
    for (qsizetype i = 0; i < series.size() && i < static_cast<qsizetype>(Curves.size()); ++i)
        series[i]->setName(tr(Curves[static_cast<std::size_t>(i)].title));
}

void TQx_Form::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
