#pragma once
// The station's main loop. After start-up it polls the clock about ten
// times a second for the rest of the program's life, on the UI thread,
// handing control to pending events between passes.
//
//   run():  1. startStation
//           2. automatic Start when the countdown expired
//           3. show the frame count
//           4. for ever: one pass, pending events, 100 ms pause
//
//   A shot: "Recording Now...", Stop and the menus off, 1 s pause, fetch the
//   camera's picture into full.jpg, file it in today's day folder, 300 ms
//   pause, show and edit it, thumbnails, count +1, then a cool-down of
//   60 x 980 ms so that no minute is shot twice. A failed fetch is logged
//   and tried again within the same minute.
//
// It ends when the main window has closed (Station::ending) or, in tests,
// when stopWhen says so.

#include <functional>
#include <memory>

struct Station;
class frmMain;

class RecordingLoop {
public:
    explicit RecordingLoop(Station &station);
    ~RecordingLoop();

    void run();
    void startStation();
    void pass();

    frmMain *mainWindow() const { return main_.get(); }

    // Checked after every pass; lets a test end the loop at a virtual moment.
    std::function<bool()> stopWhen;

private:
    bool shouldStop() const;
    void shoot();
    void endOfWindow();
    void coolDown();

    Station &station_;
    std::unique_ptr<frmMain> main_;
    bool inPass_ = false;
};
