#pragma once
// FrmDPRTimeAuto: sets the camera's clock to the computer's and then tells
// the camera to record. Every activation runs the calibration by itself:
//   1. clear the result lines, hourglass, "Close" disabled
//   2. capture the time; log "Adjust Time : " and the time
//   3. after 1 s, load the clock-set request with the query of the captured time
//   4. after 7 s, report the calibration and load the record request
//   5. after 3 s, normal pointer, "Close" enabled; close when recording is on
// The three waits hold the thread without handling events; the camera's
// answers are not looked at.
//
// TimeAdjust sets the shading device's controller clock to the captured time
// over the serial link (tracking stopped around it). The run does not call it.

#include <QDateTime>
#include <QDialog>
#include <QStringList>

#include <array>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
struct Station;

// Query names and values of the camera's clock-set request, and the text
// "?i_year=2006&i_mon=3&..." built from them (values without leading zeros).
QStringList systemQueryNames();
QStringList systemQueryValues(const QDateTime &when);
QString buildSystemQuery(const QStringList &names, const QStringList &values);
QString clockSetUrl(const QString &baseUrl, const QString &query);
QString recordUrl(const QString &baseUrl);
// The date and time as the result line and the log show them.
QString generalDateTime(const QDateTime &when);

class FrmDPRTimeAuto : public QDialog {
    Q_OBJECT
public:
    using BaseUrl = std::function<QString()>;
    using LoadUrl = std::function<void(const QString &)>;

    // baseUrl gives "http://" + address + ":" + port of the camera; loadUrl
    // starts a page load and returns at once.
    FrmDPRTimeAuto(Station &station, BaseUrl baseUrl, LoadUrl loadUrl, QWidget *parent = nullptr);

    // Form activation: the calibration run.
    void run();
    bool ConstSystemQuery();
    bool TimeAdjust();
    QDateTime capturedTime() const { return captured_; }

    std::array<QLabel *, 2> Label2{};
    QLineEdit *txtSystemQuery = nullptr;
    QPushButton *Command3 = nullptr; // "Close"

protected:
    void showEvent(QShowEvent *event) override;

private:
    Station &station_;
    BaseUrl baseUrl_;
    LoadUrl loadUrl_;
    QDateTime captured_;
    QStringList queryValues_;
};
