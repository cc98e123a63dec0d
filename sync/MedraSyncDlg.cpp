/*
 * Runs the download tool's main window: a login on one worker thread fills the folder tree, and a
 * run on another fetches the files of the checked folders. The workers get copies of their input
 * and reach the dialog only through SyncShared, whose Post queues a function for the dialog's
 * thread while the dialog is registered. Stopping clears flags and waits for nobody, so a stopped
 * worker may live on for a while. Login threads then move to a list joined at the program's end;
 * the download thread stays a member until OnDownloadDone joins it or the destructor hands it
 * over.
 */
#include "sync/MedraSyncDlg.h"

#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimerEvent>
#include <cstdlib>
#include <sstream>

#include "core/Log.h"
#include "core/ThreadGuard.h"
#include "platform/AtomicFile.h"
#include "sync/FileTree.h"
#include "sync/MedraSyncApp.h"
#include "sync/SyncIds.h"
#include "sync/core/FolderTree.h"

namespace {

// The settings section that the reads and writes in this dialog use.
constexpr const char* kGlobal = "Global";

// The dialog's font: the template's "MS Shell Dlg" 9 pt stands as Liberation
// Sans (metric-compatible), DejaVu Sans when it is missing.
QFont DialogFont()
{
    QFont font(QFontDatabase::families().contains("Liberation Sans") ? "Liberation Sans" : "DejaVu Sans");
    font.setPointSize(9);
    return font;
}

// Dialog units to pixels: a horizontal unit is a quarter of the font's
// average character width, a vertical one an eighth of its height.
struct DialogUnits {
    // The 52 letters' width divided by 26 is twice the average width; adding 1 before halving
    // rounds to the nearest pixel. A width of 350 gives 13, then 14 / 2 = 7, where the exact
    // average is 6.7.
    explicit DialogUnits(const QFont& font)
    {
        const QFontMetrics fm(font);
        const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        baseX = (fm.horizontalAdvance(letters) / 26 + 1) / 2;
        baseY = fm.height();
    }
    // Multiplies before it divides, so only the final result is cut to whole pixels. With a base
    // of 6 by 13, a width of 35 units becomes 35 * 6 / 4 = 52.
    QRect Rect(int x, int y, int w, int h) const
    {
        return {x * baseX / 4, y * baseY / 8, w * baseX / 4, h * baseY / 8};
    }
    int baseX = 6;
    int baseY = 13;
};

// The length is passed along, so a zero byte inside the text does not end it.
QString FromBytes(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToBytes(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Sets a static's text only when it differs, so an unchanged value causes
// no repaint.
void SetTextIfChanged(QLabel* label, const std::string& text)
{
    const QString t = FromBytes(text);
    if (label->text() != t)
        label->setText(t);
}

// The same guard as in SetTextIfChanged, for the bars: the status timer calls this often, mostly
// with an unchanged value.
void SetBarIfChanged(QProgressBar* bar, int value)
{
    if (bar->value() != value)
        bar->setValue(value);
}

void LogLine(const std::string& line)
{
    AddLog("MedraSync: " + line);
}

// The tree's folder picture: the closed folder of the strip (bitmap 141),
// its white background left out.
QIcon TreeFolderIcon()
{
    // A picture that fails to load stays null through the copy and the conversion. The empty icon
    // returned then makes FileTree::Rebuild take the style's own closed folder.
    QPixmap folder = QPixmap::fromImage(QImage(":/bitmaps/141.png").copy(0, 0, 16, 16));
    if (folder.isNull())
        return {};
    folder.setMask(folder.createMaskFromColor(Qt::white));
    return QIcon(folder);
}

// Workers of dialogs that have gone, joined before the program ends.
struct EndedWorkers {
    std::mutex lock;
    std::vector<GuardedThread> threads;
    void Join()
    {
        // The list is emptied under the lock but joined outside it, so another thread can be
        // handed over while a slow worker is awaited. A second call finds an empty list and
        // returns at once.
        std::vector<GuardedThread> taken;
        {
            const std::lock_guard guard(lock);
            taken.swap(threads);
        }
        for (GuardedThread& t : taken)
            t.join();
    }
    // Catches threads handed over after the last explicit join, when the static list is destroyed
    // at the program's exit.
    ~EndedWorkers() { Join(); }
};

// A function-local static is built on first use, and the language makes that first use
// thread-safe.
EndedWorkers& Ended()
{
    static EndedWorkers ended;
    return ended;
}

// A worker told to stop ends by itself; it is joined with the others.
void KeepUntilEnded(GuardedThread& thread)
{
    // A thread that was never started or has been joined needs no keeping. This lets callers hand
    // over a member without first asking whether a worker exists.
    if (!thread.joinable())
        return;
    EndedWorkers& ended = Ended();
    const std::lock_guard guard(ended.lock);
    ended.threads.push_back(std::move(thread));
}

}  // namespace

// Blocks until each kept worker has returned. InitInstance calls it after the dialog's scope, when
// the destructor has handed over what was still joinable.
void JoinEndedSyncWorkers()
{
    Ended().Join();
}

// The lock covers both the test and the queuing, so Forget cannot slip in between and leave a call
// aimed at a dialog being destroyed. The function is queued even when the caller is on the
// dialog's own thread, so it runs later and never under this lock.
void SyncShared::Post(std::function<void(CMedraSyncDlg&)> fn)
{
    const std::lock_guard lock(dialogLock_);
    if (dialog_ != nullptr)
        QMetaObject::invokeMethod(
            dialog_, [d = dialog_, fn = std::move(fn)] { fn(*d); }, Qt::QueuedConnection);
}

// The text is stored before the refresh is queued, because OnUpdateStatus reads whatever text is
// current when it runs. Of several quick changes the window may therefore show only the last.
void SyncShared::SetStatus(const std::string& text)
{
    progress.SetStatus(text);
    Post([](CMedraSyncDlg& d) { d.OnUpdateStatus(); });
}

// Waits for a Post in progress; after it, nothing more is queued. Calls queued earlier are dropped
// by Qt when their receiver is destroyed.
void SyncShared::Forget()
{
    const std::lock_guard lock(dialogLock_);
    dialog_ = nullptr;
}

// An icon may deliver a pixmap of another size than the one asked for, since QIcon does not
// enlarge small pictures. The scaling forces exactly width by height, without keeping the aspect
// ratio.
bool LoadCanvasFromIcon(Canvas& canvas, const QIcon& icon, int width, int height)
{
    const QImage image = icon.pixmap(QSize(width, height)).toImage().scaled(width, height);
    return canvas.LoadImage(image);
}

// The order matters: the font must be set before CreateControls, which derives its units from it,
// and the controls must exist before ReadSettings fills them.
CMedraSyncDlg::CMedraSyncDlg(std::string settingsPath, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_settings(std::move(settingsPath))
{
    InitSyncResources();
    setWindowTitle(kDialogTitle);
    setFont(DialogFont());
    setWindowIcon(SyncIcon(128));
    CreateControls();
    LoadFieldImages();
    m_statusTimer = startTimer(kStatusTimerMs);
    ReadSettings();
    // With this variable set, the dialog mirrors its state to a file for tests. Focus changes need
    // their own connection, because otherwise the file is written only with a status refresh.
    if (const char* path = std::getenv("MEDRA_TEST_SYNC_STATE_FILE"); path != nullptr && *path != '\0') {
        m_testStateFile = path;
        connect(qApp, &QApplication::focusChanged, this, [this] { WriteTestState(); });
    }
    // Registration comes last, so a posted call can only meet a dialog whose controls are built
    // and filled.
    const std::lock_guard lock(m_shared->dialogLock_);
    m_shared->dialog_ = this;
}

CMedraSyncDlg::~CMedraSyncDlg()
{
    // The workers are told to stop and left to end by themselves: they hold
    // what they share with the dialog, and post nothing to it from now on.
    StopWorkers();
    // Must come before the threads are handed over: they may still be running and calling Post
    // while the members of this dialog are destroyed.
    m_shared->Forget();
    // StopWorkers has already handed over the login thread; the call then finds nothing to keep.
    // The download thread is handed over only here.
    KeepUntilEnded(m_loginThread);
    KeepUntilEnded(m_downloadThread);
}

// Finds a control by the object name that CreateControls gives it, its id in decimal. The result
// is null when no child bears that name.
QWidget* CMedraSyncDlg::Control(int id) const
{
    return findChild<QWidget*>(QString::number(id));
}

// Builds the whole state as text and writes it only when it differs from the last one, so the
// frequent refreshes do not rewrite the file. A focus of 0 means that no widget of the program has
// it.
void CMedraSyncDlg::WriteTestState()
{
    if (m_testStateFile.empty())
        return;
    const QWidget* focus = QApplication::focusWidget();
    std::ostringstream out;
    out << "focus " << (focus != nullptr ? ToBytes(focus->objectName()) : "0") << "\nlisted " << m_remoteFiles.size()
        << "\nqueued " << m_progress.queueFiles.load() << "\nlogins " << m_loginsShown << "\nruns " << m_runsEnded
        << "\nstatus " << ToBytes(m_statusLine->text()) << '\n';
    if (out.str() == m_testState)
        return;
    m_testState = out.str();
    // Whole or not at all: the test may read it at any moment.
    AtomicFile file(m_testStateFile);
    std::string error;
    // The first step that fails ends the chain, so error holds the reason of that step.
    if (!file.Open(error) || !file.Write(m_testState.data(), m_testState.size(), error) || !file.Commit(error))
        AddLog("MedraSync: the state file was not written: " + error);
}

void CMedraSyncDlg::CreateControls()
{
    const DialogUnits du(font());
    // The template's size of 324 by 273 units; with a base of 6 by 13 that is 486 by 443 pixels.
    setFixedSize(du.Rect(0, 0, 324, 273).size());
    auto place = [&](QWidget* w, int id, int x, int y, int cx, int cy) {
        // An id of 0 leaves the widget without a name, so Control cannot find it.
        if (id != 0)
            w->setObjectName(QString::number(id));
        w->setGeometry(du.Rect(x, y, cx, cy));
    };
    auto label = [&](int id, Qt::Alignment align, int x, int y, int cx, int cy) {
        auto* l = new QLabel(this);
        // Texts from the server (a reply's words, file names) are shown as
        // they are, never read as markup.
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(align | Qt::AlignVCenter);
        place(l, id, x, y, cx, cy);
        return l;
    };
    auto button = [&](const char* text, int id, int x, int y, int cx, int cy) {
        auto* b = new QPushButton(text, this);
        // Enter in a login field is handled by the dialog itself: no button
        // takes it as the dialog's default.
        b->setAutoDefault(false);
        place(b, id, x, y, cx, cy);
        return b;
    };

    // Template order, which is also the tab order.
    m_userIdEdit = new QLineEdit(this);
    place(m_userIdEdit, kIdUserId, 23, 22, 84, 14);
    m_passwordEdit = new QLineEdit(this);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    place(m_passwordEdit, kIdPassword, 23, 38, 84, 14);
    m_saveIdCheck = new QCheckBox("Save ID", this);
    place(m_saveIdCheck, kIdSaveId, 110, 24, 35, 10);
    m_savePwCheck = new QCheckBox("Save PW", this);
    place(m_savePwCheck, kIdSavePw, 110, 40, 38, 10);
    // The check boxes take the width their text needs (Qt's box is wider
    // than the template's); they stay clear of the Login button.
    for (QCheckBox* box : {m_saveIdCheck, m_savePwCheck}) {
        // The limit is unit 150, two units short of the Login button at 152. With a base of 6 that
        // is 225 - 165 = 60 pixels for a box at unit 110: a box placed 52 wide whose text needs 70
        // gets 60.
        const int room = du.Rect(150, 0, 0, 0).x() - box->x();
        box->resize(std::min(std::max(box->width(), box->sizeHint().width()), room), box->height());
    }
    m_loginButton = button("Login", kIdLogin, 152, 22, 40, 30);
    m_fileTree = new FileTree(this);
    m_fileTree->SetFolderIcon(TreeFolderIcon());
    place(m_fileTree, kIdTree, 11, 73, 120, 178);
    m_folderEdit = new QLineEdit(this);
    place(m_folderEdit, kIdFolder, 152, 72, 138, 14);
    m_browseButton = button("...", kIdBrowse, 291, 71, 16, 16);
    m_startButton = button("Start Download", kIdStart, 203, 22, 63, 30);
    m_startButton->setEnabled(false);
    m_stopButton = button("Stop", kIdStop, 268, 22, 44, 30);
    m_stopButton->setEnabled(false);
    // The loop runs over the addresses of the two members, so that it can create each bar and
    // store it in its member.
    for (auto* bar : {&m_totalProgress, &m_fileProgress}) {
        *bar = new QProgressBar(this);
        (*bar)->setRange(0, 100);
        (*bar)->setValue(0);
        (*bar)->setTextVisible(false);
        (*bar)->hide();
    }
    place(m_totalProgress, kIdTotalBar, 160, 105, 146, 6);
    place(m_fileProgress, kIdFileBar, 160, 137, 146, 6);
    m_fileNameText = label(kIdFileName, Qt::AlignLeft, 161, 147, 145, 8);
    m_filePercentText = label(kIdFilePercent, Qt::AlignRight, 137, 136, 20, 9);
    m_totalPercentText = label(kIdTotalPercent, Qt::AlignRight, 137, 104, 19, 9);
    m_fileRemainingText = label(kIdFileRemaining, Qt::AlignRight, 274, 126, 31, 9);
    m_totalRemainingText = label(kIdTotalRemaining, Qt::AlignRight, 274, 94, 31, 9);
    m_byteCountText = label(kIdByteCount, Qt::AlignLeft, 161, 115, 84, 8);
    m_fileCountText = label(kIdFileCount, Qt::AlignRight, 250, 115, 55, 8);
    // A fixed caption that is never changed, so it needs neither an id nor a member.
    label(0, Qt::AlignLeft, 137, 60, 58, 8)->setText("Download Target");
    m_statusLine = label(kIdStatus, Qt::AlignLeft, 12, 255, 275, 8);
    // Hidden together with the bars until ShowProgressGroup shows them for a run.
    for (QLabel* l : {m_fileNameText, m_filePercentText, m_totalPercentText})
        l->hide();
    m_layoutCombo = new QComboBox(this);
    for (const char* name : kLayoutNames)
        m_layoutCombo->addItem(name);
    place(m_layoutCombo, kIdLayout, 11, 59, 120, 13);
    // There is nothing to arrange before a listing arrives; OnFileListReady enables the box.
    m_layoutCombo->setEnabled(false);
    m_serverCombo = new QComboBox(this);
    // The user may type another server. NoInsert keeps typed text out of the list, so OnLogin
    // reads the current text and not the selected entry.
    m_serverCombo->setEditable(true);
    m_serverCombo->setInsertPolicy(QComboBox::NoInsert);
    // This must stay the first entry, because ReadSettings selects index 0 for it and index 1 for
    // a stored server.
    m_serverCombo->addItem(kCloudHost);
    place(m_serverCombo, kIdServer, 23, 8, 84, 13);

    connect(m_loginButton, &QPushButton::clicked, this, [this] { OnLogin(); });
    connect(m_startButton, &QPushButton::clicked, this, [this] { OnStartDownload(); });
    connect(m_stopButton, &QPushButton::clicked, this, [this] { OnStopDownload(); });
    connect(m_browseButton, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
    // The activated signal comes only from a choice by the user, so setting the index in
    // ReadSettings starts no rebuild.
    connect(m_layoutCombo, &QComboBox::activated, this, [this](int) { OnLayoutChange(); });
    connect(m_fileTree, &FileTree::checksChanged, this, [this] { OnTreeChecksChanged(); });
    // Puts Enter in these fields through eventFilter, which treats it as a press of Login.
    for (QObject* o : {static_cast<QObject*>(m_userIdEdit), static_cast<QObject*>(m_passwordEdit),
                       static_cast<QObject*>(m_serverCombo)})
        o->installEventFilter(this);
    // An editable combo box gives its keys to the line edit inside it, so that one needs the
    // filter as well.
    if (m_serverCombo->lineEdit() != nullptr)
        m_serverCombo->lineEdit()->installEventFilter(this);
}

// The pictures are loaded once here and drawn by paintEvent beside their fields.
void CMedraSyncDlg::LoadFieldImages()
{
    LoadCanvasFromIcon(m_folderImage, SyncIcon(131), 16, 16);
    LoadCanvasFromIcon(m_userIdImage, SyncIcon(132), 20, 20);
    LoadCanvasFromIcon(m_passwordImage, SyncIcon(133), 20, 20);
    m_serverImage.LoadBitmapResource(143);
}

void CMedraSyncDlg::ReadSettings()
{
    const auto get = [this](const char* key) { return m_settings.Get(kGlobal, key); };
    m_saveId = get("SAVE_ID") == "1";
    const std::string server = get("SERVER");
    // A server other than the built-in one becomes the second entry and is selected; an absent or
    // built-in one selects the first.
    if (!server.empty() && server != kCloudHost) {
        m_serverCombo->addItem(FromBytes(server));
        m_serverCombo->setCurrentIndex(1);
    } else {
        m_serverCombo->setCurrentIndex(0);
    }
    // A missing or unknown value counts as the first layout.
    m_layoutCombo->setCurrentIndex(get("FORMAT") == "1" ? 1 : 0);
    m_userId = get("ID");
    m_savePw = get("SAVE_PW") == "1";
    m_password = get("PW");
    m_folder = get("FOLDER");
    // The certificate authorities the server is verified against (a PEM
    // file); empty: the system's store.
    m_caFile = get("CA_FILE");
    m_userIdEdit->setText(FromBytes(m_userId));
    m_passwordEdit->setText(FromBytes(m_password));
    m_folderEdit->setText(FromBytes(m_folder));
    m_saveIdCheck->setChecked(m_saveId);
    m_savePwCheck->setChecked(m_savePw);
}

// Copies the fields into the members, from which the settings and the login worker are fed. It has
// to run before WriteSettings, which takes the texts and check marks from the members.
void CMedraSyncDlg::TakeControls()
{
    m_userId = ToBytes(m_userIdEdit->text());
    m_password = ToBytes(m_passwordEdit->text());
    m_folder = ToBytes(m_folderEdit->text());
    m_saveId = m_saveIdCheck->isChecked();
    m_savePw = m_savePwCheck->isChecked();
}

void CMedraSyncDlg::WriteSettings()
{
    m_settings.Set(kGlobal, "SAVE_ID", m_saveId ? "1" : "0");
    // OnLogin gives m_server its value; while it is empty, the stored entry is left as it was.
    if (!m_server.empty() && m_server != kCloudHost)
        m_settings.Set(kGlobal, "SERVER", m_server);
    m_settings.Set(kGlobal, "FORMAT", m_layoutCombo->currentIndex() == 0 ? "0" : "1");
    // An empty value replaces an ID stored earlier, so clearing the box also forgets the old one.
    m_settings.Set(kGlobal, "ID", m_saveId ? m_userId : std::string());
    m_settings.Set(kGlobal, "SAVE_PW", m_savePw ? "1" : "0");
    // The password is kept only when the user asks for it; the file is
    // readable by its owner alone.
    m_settings.Set(kGlobal, "PW", m_savePw ? m_password : std::string());
    std::string error;
    if (!m_settings.Save(error))
        LogLine("the settings could not be stored: " + error);
}

void CMedraSyncDlg::done(int result)
{
    // QDialog sends accepting, rejecting and closing through here, as OnTrayExit does too. The
    // flag lets the shutdown steps run once even if done is called again.
    if (!m_destroyed) {
        m_destroyed = true;
        killTimer(m_trayTimer);
        m_trayTimer = 0;
        // The window goes at once, whatever the workers are doing.
        StopWorkers();
        // The controls are read before they are stored, so the file gets what the fields show at
        // closing.
        TakeControls();
        WriteSettings();
        if (m_tray != nullptr)
            m_tray->hide();
    }
    QDialog::done(result);
}

CloudSettings CMedraSyncDlg::Cloud() const
{
    return CloudSettings{m_server, m_caFile};
}

void CMedraSyncDlg::PostStatusUpdate()
{
    m_shared->Post([](CMedraSyncDlg& d) { d.OnUpdateStatus(); });
}

void CMedraSyncDlg::SetStatus(const std::string& text)
{
    m_shared->SetStatus(text);
}

// Tells both workers to stop without waiting for them, so the window stays responsive. It is used
// for Stop, for logging out, for closing and by the destructor, and may be called when nothing is
// running.
void CMedraSyncDlg::StopWorkers()
{
    m_progress.running = false;
    // The flag belongs to one login and is shared with its worker; before the first login there is
    // none.
    if (m_loginGoing)
        *m_loginGoing = false;
    // Makes an outcome that is already queued stale: LoginThread's posted function compares its
    // run number with this one.
    ++m_loginRun;
    // Only the login thread is handed over. The download thread stays in its member, because
    // OnStartDownload uses it to see that a stopped run has not ended and OnDownloadDone joins it.
    KeepUntilEnded(m_loginThread);
    m_fileTree->setEnabled(true);
}

void CMedraSyncDlg::SetLoginControlsEnabled(bool enabled)
{
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_serverCombo, m_userIdEdit, m_passwordEdit, m_saveIdCheck, m_savePwCheck})
        w->setEnabled(enabled);
}

// The button's text is also the login state that OnLogin tests, so setting it back to Login is
// what makes the next press start a login.
void CMedraSyncDlg::EnableLoginControls()
{
    SetLoginControlsEnabled(true);
    m_loginButton->setText("Login");
}

bool CMedraSyncDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Return is the main key and Enter the one on the keypad. After a login has started the
        // watched fields are disabled and get no keys, so Enter cannot log out by accident.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter in a login field logs in (once: the key is taken here,
            // so no default button presses Login a second time).
            OnLogin();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- Login and file list ----

void CMedraSyncDlg::OnLogin()
{
    // One button serves both ways, and its text tells which: Login starts a login, anything else
    // logs out.
    const bool login = m_loginButton->text() == "Login";
    // The server must be settled before Cloud() packs it into the settings for the worker.
    m_server = EffectiveServer(ToBytes(m_serverCombo->currentText().trimmed()));
    TakeControls();
    if (login) {
        if (m_userId.empty()) {
            SetStatus("Please Input UserID");
            m_userIdEdit->setFocus();
            return;
        }
        if (m_password.empty()) {
            SetStatus("Please Input Password");
            m_passwordEdit->setFocus();
            return;
        }
        // The fields stay locked while logged in; a logout or a failed login opens them again.
        SetLoginControlsEnabled(false);
        m_loginButton->setText("Logout");
        SetStatus("Downloading FileList...");
        if (m_loginGoing)
            *m_loginGoing = false;
        KeepUntilEnded(m_loginThread);
        // Each login gets a flag of its own. Were one flag reused, setting it to true here would
        // revive an earlier worker that had been told to stop but had not looked yet.
        m_loginGoing = std::make_shared<std::atomic<bool>>(true);
        // The worker captures copies and no pointer to the dialog, so it can outlive the window.
        // The run number is raised in the capture itself, so the worker carries the value that is
        // current now.
        m_loginThread =
            GuardedThread("MedraSync: the login", [shared = m_shared, settings = Cloud(), userId = m_userId,
                                                   password = m_password, run = ++m_loginRun, going = m_loginGoing] {
                LoginThread(shared, settings, userId, password, run, going);
            });
        return;
    }
    EnableLoginControls();
    m_userIdEdit->setFocus();
    m_fileTree->Clear();
    // Logging out also stops a download, disables Start and Stop and empties the status line.
    StopRun(false, "");
}

void CMedraSyncDlg::LoginThread(std::shared_ptr<SyncShared> shared, CloudSettings settings, std::string userId,
                                std::string password, uint64_t run, std::shared_ptr<std::atomic<bool>> going)
{
    LoginResult result;
    std::string why;
    // What escapes the login (memory exhausted, above all) ends it as a
    // failed one, with its reason: the login controls come back.
    if (!RunCaught(
            [&] {
                // The login reports its steps through the first callback and asks the second
                // whether to go on. Reports are dropped once the flag is cleared, so a stopped
                // login cannot overwrite a newer status.
                result = LoginAndList(
                    settings, userId, password,
                    [&shared, going](const std::string& text) {
                        if (*going)
                            shared->SetStatus(text);
                    },
                    [going] { return going->load(); });
            },
            &why)) {
        // Starts from a fresh result, so nothing half filled before the exception is shown.
        result = LoginResult();
        result.status = "Login failed: " + why;
        AddLog("MedraSync: the login failed unexpectedly: " + why);
    }
    if (!*going)
        return;  // logged out or closed meanwhile: nothing to show
    if (result.end != LoginEnd::Listed)
        LogLine(result.status);
    // The outcome goes to the dialog's thread; the worker never waits for it.
    auto outcome = std::make_shared<LoginResult>(std::move(result));
    // The result travels in a shared pointer, because std::function needs a copyable callable and
    // copying that must not copy the whole listing.
    shared->Post([run, outcome](CMedraSyncDlg& d) {
        LoginResult& r = *outcome;
        // The check of the flag on the worker is not enough: a logout may come after it, while
        // this call waits in the queue. If run 5 was queued and the logout raised m_loginRun to 6,
        // the outcome is dropped here.
        if (run != d.m_loginRun)
            return;  // a login that was stopped
        // The token is kept for the download run, whatever the listing itself came to.
        if (r.tokenFound)
            d.m_accessToken = r.accessToken;
        d.m_progress.SetStatus(r.status);
        // After other ends the button keeps saying Logout, and the fields stay locked until it is
        // pressed.
        if (r.end == LoginEnd::LoginFailed || r.end == LoginEnd::ParseFailed)
            d.EnableLoginControls();
        if (r.end == LoginEnd::Listed)
            d.ShowListing(std::move(r.files));
        // Counted after the listing is shown and before the refresh, which writes the number to
        // the test state file: a reader that sees the new count also sees the new list.
        ++d.m_loginsShown;
        d.OnUpdateStatus();
    });
}

// ---- File tree ----

void CMedraSyncDlg::OnFileListReady()
{
    SetStatus("Displaying Filelist...");
    // A listing that arrives during a run leaves the layout locked; OnDownloadDone unlocks it.
    m_layoutCombo->setEnabled(!m_progress.running);
    const std::set<std::string> folders = AssignFolders(m_remoteFiles, m_layoutCombo->currentIndex());
    m_fileTree->Rebuild(BuildFolderTree(folders));
    m_stopButton->setEnabled(false);
    m_startButton->setEnabled(true);
    m_startButton->setFocus();
    // Rebuild blocks the tree's signals, so no checksChanged clears the old selection; it has to
    // be emptied by hand to match the new tree.
    m_checkedFolders.clear();
    // Also replaces the passing status text with the totals, here those of an empty selection.
    CollectSelectionHere();
}

void CMedraSyncDlg::ShowListing(std::vector<REMOTE_FILE> files)
{
    m_remoteFiles = std::move(files);
    OnFileListReady();
}

void CMedraSyncDlg::OnLayoutChange()
{
    // Queued, so the tree is rebuilt after the combo box has finished handling the choice.
    QMetaObject::invokeMethod(
        this, [this] { OnFileListReady(); }, Qt::QueuedConnection);
}

void CMedraSyncDlg::OnTreeChecksChanged()
{
    // The whole set is taken anew, because one click can change the boxes of an entire subtree.
    m_checkedFolders = m_fileTree->CheckedFolders();
    CollectSelectionHere();
}

void CMedraSyncDlg::CollectSelectionHere()
{
    // The folder as the edit shows it now (the edit is never overwritten
    // by a refresh, so this is what the user typed or chose).
    m_folder = ToBytes(m_folderEdit->text());
    SelectionTotals totals;
    // Only the totals are wanted here, and the returned list is dropped; DownloadThread collects
    // the list again for the run.
    CollectSelection(m_remoteFiles, m_checkedFolders, m_folder, totals);
    {
        const std::lock_guard lock(m_totalsLock);
        m_totals = totals;
    }
    m_progress.queueFiles = totals.queueFiles;
    m_progress.queueBytes = totals.queueBytes;
    SetStatus(TotalsLine(totals));
}

// Returns a copy made under the lock, so the caller sees numbers that belong together.
SelectionTotals CMedraSyncDlg::Totals() const
{
    const std::lock_guard lock(m_totalsLock);
    return m_totals;
}

// ---- Download run ----

void CMedraSyncDlg::ShowProgressGroup(bool shown)
{
    // The remaining times and the two count lines are not in this group and stay visible between
    // runs.
    for (QWidget* w : std::initializer_list<QWidget*>{m_filePercentText, m_totalPercentText, m_totalProgress,
                                                      m_fileProgress, m_fileNameText})
        w->setVisible(shown);
}

void CMedraSyncDlg::OnStartDownload()
{
    // A joinable thread means that OnDownloadDone has not run yet for the last run. Starting
    // another now would put two runs on the same progress data.
    if (m_downloadThread.joinable()) {
        // A stopped run has not ended yet; Start comes back when it has.
        m_startAfterStop = true;
        m_startButton->setEnabled(false);
        return;
    }
    m_progress.running = false;
    m_folder = ToBytes(m_folderEdit->text());
    if (m_folder.empty()) {
        SetStatus("Please choose a download folder");
        m_folderEdit->setFocus();
        return;
    }
    // Set before the thread starts; otherwise the worker could find the run already stopped and
    // end at once.
    m_progress.running = true;
    // The worker gets its own copies of the list, the checked folders and the target, so a new
    // login or layout cannot change a run that is going.
    m_downloadThread = GuardedThread("MedraSync: the download run",
                                     [shared = m_shared, settings = Cloud(), token = m_accessToken,
                                      files = m_remoteFiles, checked = m_checkedFolders, folder = m_folder] {
                                         DownloadThread(shared, settings, token, files, checked, folder);
                                     });
    ShowProgressGroup(true);
    m_startButton->setEnabled(false);
    m_stopButton->setEnabled(true);
    // The selection, the layout and the folder stay as they are while a run
    // takes its files from them.
    m_fileTree->setEnabled(false);
    m_layoutCombo->setEnabled(false);
    m_folderEdit->setEnabled(false);
    m_browseButton->setEnabled(false);
}

void CMedraSyncDlg::DownloadThread(std::shared_ptr<SyncShared> shared, CloudSettings settings, std::string token,
                                   std::vector<REMOTE_FILE> files, std::set<std::string> checked, std::string folder)
{
    SelectionTotals totals;
    // The list is put together on the worker, so the window does not wait for it.
    const std::vector<REMOTE_FILE> list = CollectSelection(files, checked, folder, totals);
    {
        const std::lock_guard lock(shared->totalsLock);
        shared->totals = totals;
    }
    shared->progress.queueFiles = totals.queueFiles;
    shared->progress.queueBytes = totals.queueBytes;
    shared->SetStatus(TotalsLine(totals));

    DownloadHooks hooks;
    hooks.targetFolder = [folder] { return folder; };
    hooks.changed = [&shared] { shared->Post([](CMedraSyncDlg& d) { d.OnUpdateStatus(); }); };
    hooks.fetched = [&shared](const REMOTE_FILE& file) {
        std::string line;
        {
            // The counts and the line made from them share one lock hold, so the line fits the
            // counts. The status is set after the release, so this lock is never held while
            // SetStatus takes the dialog's lock.
            const std::lock_guard lock(shared->totalsLock);
            shared->totals.downloadedFiles += 1;
            shared->totals.downloadedBytes += file.filesize;
            line = TotalsLine(shared->totals);
        }
        shared->SetStatus(line);
    };
    DownloadResult result;
    // When an exception ends the run, result was never assigned; counting one failure keeps the
    // dialog from reporting a complete success.
    if (!RunGuarded("MedraSync: the download run",
                    [&] { result = RunDownloads(settings, token, list, shared->progress, hooks); }))
        result.failed = 1;
    // Posted after a stopped or failed run too, because OnDownloadDone joins the thread and
    // unlocks the controls. If the dialog has gone, the post is dropped and the thread is joined
    // with the kept workers.
    shared->Post([result](CMedraSyncDlg& d) { d.OnDownloadDone(result); });
}

void CMedraSyncDlg::OnDownloadDone(DownloadResult result)
{
    // Still set means that the run ended by itself; cleared means that it was stopped. It cannot
    // belong to a newer run, because Start refuses one until this thread is joined below.
    if (m_progress.running) {
        m_progress.running = false;
        m_progress.filePercent = 100;
        m_progress.totalPercent = 100;
        // The run ends with the number of files that failed, if any.
        SetStatus(DownloadDoneText(result.failed));
        ShowProgressGroup(false);
        m_stopButton->setEnabled(false);
        m_startButton->setEnabled(true);
        m_fileTree->setEnabled(true);
    } else {
        ShowProgressGroup(false);
        // A run ended by Stop: Start is offered again now that it is over.
        m_startButton->setEnabled(m_startAfterStop);
    }
    m_startAfterStop = false;
    m_layoutCombo->setEnabled(true);
    m_folderEdit->setEnabled(true);
    m_browseButton->setEnabled(true);
    // The post that led here was the worker's last act, so the join waits only for the thread to
    // return.
    if (m_downloadThread.joinable())
        m_downloadThread.join();
    // Raised before the refresh, so the test state written by it holds the new count.
    ++m_runsEnded;
    OnUpdateStatus();
}

// Shared by Stop, which offers Start again, and by logging out, which does not.
void CMedraSyncDlg::StopRun(bool startEnabled, const std::string& status)
{
    StopWorkers();
    m_stopButton->setEnabled(false);
    // While a stopped run is still ending, Start waits for its end.
    m_startAfterStop = startEnabled && m_downloadThread.joinable();
    // Stop with a live thread gives m_startAfterStop true and a disabled button, which
    // OnDownloadDone enables later. Without a thread the button is enabled at once, and after a
    // logout both are false.
    m_startButton->setEnabled(startEnabled && !m_startAfterStop);
    m_progress.filePercent = 0;
    m_progress.totalPercent = 0;
    SetStatus(status);
}

void CMedraSyncDlg::OnStopDownload()
{
    StopRun(true, "Download Cancelled");
}

void CMedraSyncDlg::OnTrayExit()
{
    done(0);
}

// ---- Status display ----

void CMedraSyncDlg::OnUpdateStatus()
{
    // Takes one set of display fields from the progress data. It touches widgets, so workers must
    // reach it through Post and not call it directly.
    const StatusFields f = ComposeStatus(m_progress, SyncNow());
    // The file name and the percentages are left alone between runs, when ShowProgressGroup has
    // hidden them or is about to.
    if (m_progress.running) {
        SetTextIfChanged(m_fileNameText, f.fileName);
        SetTextIfChanged(m_totalPercentText, f.totalPercent);
        SetTextIfChanged(m_filePercentText, f.filePercent);
        SetTextIfChanged(m_totalRemainingText, f.totalRemaining);
    } else {
        // Between runs no estimate stays on show.
        SetTextIfChanged(m_totalRemainingText, "");
    }
    SetTextIfChanged(m_fileRemainingText, f.fileRemaining);
    SetTextIfChanged(m_byteCountText, f.byteLine);
    SetTextIfChanged(m_fileCountText, f.fileLine);
    SetBarIfChanged(m_totalProgress, f.totalBar);
    SetBarIfChanged(m_fileProgress, f.fileBar);
    SetTextIfChanged(m_statusLine, m_progress.Status());
    // Comes last, because the state includes the text of the status line just set.
    WriteTestState();
}

// ---- Painting, tray, timers, folder choice ----

void CMedraSyncDlg::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    QPainter p(this);
    // The places come from the fields, so the pictures follow them. A 20-pixel picture drawn 25
    // pixels left of its field leaves a gap of 5; the 16-pixel folder at 23 leaves 7.
    const struct {
        const Canvas& image;
        const QWidget* beside;
        int dx;
    } images[] = {{m_serverImage, m_serverCombo, 25},
                  {m_userIdImage, m_userIdEdit, 25},
                  {m_passwordImage, m_passwordEdit, 25},
                  {m_folderImage, m_folderEdit, 23}};
    for (const auto& i : images)
        i.image.BlitTransparent(p, i.beside->x() - i.dx, i.beside->y() + 2);
}

void CMedraSyncDlg::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Queued, so the change of window state is finished before the window is hidden. The inTray
    // test ignores further state events once the window is in the tray.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && !m_progress.inTray)
        QMetaObject::invokeMethod(
            this, [this] { GoToTray(); }, Qt::QueuedConnection);
}

void CMedraSyncDlg::GoToTray()
{
    // Without a notification area the window simply stays minimised.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // Icon and menu are made at the first use and kept, so later visits only show them again. As
    // children of the dialog they are deleted with it.
    if (m_tray == nullptr) {
        m_tray = new QSystemTrayIcon(this);
        m_trayMenu = new QMenu(this);
        m_trayMenu->addAction("E&xit", this, [this] { OnTrayExit(); });
        m_tray->setContextMenu(m_trayMenu);
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A click or double click brings the window back; the other reasons, such as the
            // request for the menu, are left to Qt.
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                RestoreFromTray();
        });
    }
    m_trayIconIndex = 0;
    theApp.m_trayIconIndex = 0;
    // Makes sure that index 0, the idle icon, exists before it is used below.
    if (theApp.m_trayIcons.empty())
        theApp.LoadTrayIcons();
    m_tray->setIcon(theApp.m_trayIcons[0]);
    m_tray->show();
    m_progress.inTray = true;
    // A timer that is already going is kept, so the animation never runs on two timers.
    if (m_trayTimer == 0)
        m_trayTimer = startTimer(kTrayTimerMs);
    hide();
}

void CMedraSyncDlg::RestoreFromTray()
{
    showNormal();
    raise();
    activateWindow();
    // Cleared so that the next minimising goes to the tray again.
    m_progress.inTray = false;
    if (m_tray != nullptr)
        m_tray->hide();
    killTimer(m_trayTimer);
    // Zero stands for no timer; GoToTray starts a new one only when it finds that.
    m_trayTimer = 0;
}

void CMedraSyncDlg::OnTrayTimer()
{
    if (theApp.m_trayIcons.empty())
        theApp.LoadTrayIcons();
    // With six icons a run steps from 0 to 1 and on to 5, then 5 % 5 + 1 leads back to 1. Without
    // a run the result is 0, so the first tick after its end restores the idle icon.
    const uint8_t next = NextTrayIconIndex(m_trayIconIndex, theApp.m_trayIcons.size(), m_progress.running);
    // While idle the index stays 0, and the icon is not set again at each tick.
    if (next == m_trayIconIndex)
        return;
    m_trayIconIndex = next;
    theApp.m_trayIconIndex = next;
    if (m_tray != nullptr)
        m_tray->setIcon(theApp.m_trayIcons[next]);
}

void CMedraSyncDlg::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_statusTimer) {
        // During a run the timer keeps the time-dependent fields moving even when the worker
        // reports nothing new.
        if (m_progress.running)
            PostStatusUpdate();
    } else if (event->timerId() == m_trayTimer) {
        OnTrayTimer();
    }
    QDialog::timerEvent(event);
}

void CMedraSyncDlg::OnBrowseFolder()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(nullptr, "Please select a folder:", m_folderEdit->text(),
                                          QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // An empty result means that the user cancelled; the folder stays as it was.
    if (chosen.isEmpty())
        return;
    SetChosenFolder(ToBytes(chosen));
}

void CMedraSyncDlg::SetChosenFolder(const std::string& folder)
{
    m_folder = folder;
    m_folderEdit->setText(FromBytes(folder));
    // The chosen folder is stored at once, since WriteSettings does not write it at closing.
    m_settings.Set(kGlobal, "FOLDER", folder);
    std::string error;
    // A failed save is reported in the log and the status line; the folder still serves for this
    // session, as the member and the field already hold it.
    if (!m_settings.Save(error)) {
        LogLine("the folder could not be stored: " + error);
        SetStatus("The folder could not be stored: " + error);
    }
}
