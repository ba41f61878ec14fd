#pragma once
// The station's daily sky products, made as it runs: the keogram and the
// cloud cover from each filed picture, the picture that was decoded for the
// shot, and the time-lapse at the end of the day's window. In the data
// folder's products/ folder, per day:
//
//   yyyymmdd_keogram.jpg    the meridian of each picture, one column per due minute
//   yyyymmdd_cloud.csv      minute,utc,sun_altitude,cloud_percent,... per picture
//   yyyymmdd_cloud.png      cover against time
//   yyyymmdd_timelapse.mp4  the day's pictures at 25 frames a second
//
// A shot hands its picture in with pictureFiled (the measures take a few
// milliseconds); the files are written afterwards, when the loop next hands
// control to events, so no shot waits for them. The ledger tells of minutes
// without a picture (gaps). After a restart the day's keogram is rebuilt
// from its file when the window is unchanged: the ledger says which of its
// columns are pictures; otherwise those minutes show as gaps.
//
// The sky disc and the clear-sky reference outlive the day: they are kept
// in the station's state folder (products/ beside ERROR.LOG).

#include "products/clear_sky.h"
#include "products/cloud_cover.h"
#include "products/cloud_plot.h"
#include "products/keogram.h"
#include "products/product_settings.h"
#include "products/sky_chart.h"
#include "products/timelapse.h"
#include "station/recording_state.h"
#include "store/frame_ledger.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <functional>
#include <future>
#include <map>

class ErrorLog;
class SettingsStore;
struct ModuleValues;

struct ProductsContext {
    ErrorLog &log;
    const SettingsStore &settings;
    const ModuleValues &values; // Latitude, Longitude, Tz
    const RecordingState &rec;  // the window and interval
    std::function<QString()> dataFolder;
    std::function<QString()> stateFolder = {}; // empty: nothing is kept between runs
};

// What the station made of one filed picture.
struct SkyReading {
    double cloud = -1; // percent; < 0: none (night, twilight, no sky)
    ledger::SkyFields sky;
};

class SkyProducts : public QObject {
    Q_OBJECT
public:
    explicit SkyProducts(ProductsContext context, QObject *parent = nullptr);
    ~SkyProducts() override; // writes what is pending

    // The picture filed for due minute `due`, as decoded for the shot (before
    // any mirror or stamp). Returns its cloud cover in percent, < 0 for none.
    double pictureFiled(const QDateTime &due, const QImage &picture);
    // The reading of the picture filed for `due`; empty fields when none.
    ledger::SkyFields skyOf(const QDateTime &due) const;
    // A ledger row as it is settled: failed and missed minutes are gaps.
    void minuteSettled(const QDate &day, const ledger::Row &row);
    // "End Time": the day's products are written and its video begun.
    void windowEnded(const QDate &day);
    // At every pass: once the clock has left a day whose window never
    // reached its end (a window to 23:59, a station recording at midnight),
    // that day's products are finished.
    void passAt(const QDateTime &now, bool recording);

    // Writes the day's changed files now. After a shot, the loop's events
    // write the figures at once and the keogram and plot every few minutes.
    void flush();

    // A shot is working (true) or done (false): the video waits for it.
    void holdVideo(bool on) { timelapse_.hold(on); }

    const Keogram &keogram() const { return keogram_; }
    const CloudPlot &cloudPlot() const { return plot_; }
    const Timelapse &timelapse() const { return timelapse_; }
    Timelapse &timelapse() { return timelapse_; }
    // The disc used for the day's measures (invalid until one is known).
    const SkyDisc &disc() const { return disc_; }

private:
    void prepare();
    void switchDay(const QDate &day);
    void updateDisc(const QImage &picture, const SolarPosition &sun);
    void loadState();
    void saveDisc();
    void loadMask(QSize size);
    void loadDay();
    void queueFlush();
    void write(bool force);
    // The keogram and the plot, as handed to an encoding and what came of it.
    struct Pictures {
        QImage keogram, plot;
        std::optional<SkyChart> chart; // to be drawn; else chartImage as it is
        QImage chartImage;
        QString keogramPath, plotPath;
        trusted_write::Outcome keogramWritten, plotWritten;
    };
    static void encodePictures(Pictures &job);
    void collectPictures(bool wait);
    void finishPictures(const Pictures &job);
    void followLayout();
    void report(const QString &path, const trusted_write::Outcome &outcome);

    ProductsContext ctx_;
    QDate day_;
    QString folder_; // the data folder the day's files were read from
    ProductSettings settings_;
    SkyDisc disc_;
    QSize discSize_; // of the picture the disc was found in
    bool discFromSettings_ = false;
    Keogram keogram_;
    CloudPlot plot_;
    SkyChart chart_;    // the counted sky, beside the plot
    QImage chartImage_; // as last drawn
    // The day's readings, by minute of the day: what the plot is drawn from,
    // in one table for the day. A reading's text fields are kept only until
    // its line is in the day's file (unwrittenCover_), so that a day of
    // minutes does not leave 1440 small blocks scattered over the heap.
    struct CoverMinute {
        PlotPoint point;
        bool read = false; // a picture of this minute was measured
    };
    std::vector<CoverMinute> cover_;
    int latestCover_ = -1; // the latest minute read; < 0: none
    void setCover(int minute, const SkyReading &reading);
    std::map<int, PlotPoint> points() const;
    static PlotPoint pointOf(const SkyReading &reading);
    SkyGrid grid_;
    QImage mask_; // the obstruction mask, as read; null: none
    QString maskRead_;  // the file, its size and time when it was read
    int maskChanges_ = 0;
    int gridMaskChanges_ = 0; // the mask the grid was made with
    ClearSkyReference reference_;
    DomeWatch dome_;
    bool referenceDirty_ = false;
    int unsavedClearMinutes_ = 0;
    bool stateLoaded_ = false;
    bool discCheckedToday_ = false;
    std::optional<SkyDisc> refused_; // a disc refused earlier: met again, it is taken
    std::pair<QDateTime, ledger::SkyFields> last_;
    QDate ended_;          // the last day whose products were finished
    int latestMinute_ = 0; // of the latest picture or settled minute
    int imagesMinute_ = 0; // when the keogram and plot were last encoded
    std::future<Pictures> encoding_;
    std::vector<std::pair<int, SkyReading>> unwrittenCover_; // in the order read
    bool keogramDirty_ = false;
    bool coverDirty_ = false;
    bool flushQueued_ = false;
    bool failing_ = false; // a product could not be written: said once a streak
    Timelapse timelapse_;
};
