#include "hot_folder.h"

#include "conversion/pass/pass_texts.h"
#include "conversion/pdf/pdf_readiness.h"
#include "files/folder_events.h"
#include "files/folder_listing.h"
#include "files/path_probes.h"

#include <QDir>
#include <QPointer>

namespace {

// What a name of the folder is now: the file it leads to, or the name itself when that is no regular
// file (a FIFO, a link to nothing), which a pass names as no PDF once; nothing for a folder or a name
// gone.
struct NameLook
{
    FileIdentity identity;
    bool regular = true;
};

std::optional<NameLook> lookAtName(const QString &path)
{
    if (const auto file = identityOf(path)) {
        return NameLook{*file, true};
    }
    if (const auto name = identityOfName(path)) {
        return NameLook{*name, false};
    }
    return std::nullopt;
}

// While the input folder is gone it is looked for this often, or at each poll if that is sooner.
constexpr std::chrono::seconds kMissingFolderLook(2);
// After lost events or the folder's return, the second look comes this soon rather than a poll later.
constexpr std::chrono::seconds kSecondLook(1);

} // namespace

HotFolder::HotFolder(const ConversionRequest &request, ConversionQueue &queue, const WatchSources &sources,
                     QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_queue(queue)
    , m_makeEvents(sources.folderEvents)
{
    m_request.mode = PassMode::Watched;
    m_request.inputFolder = QDir(m_request.inputFolder).absolutePath();
    if (!m_makeEvents) {
        m_makeEvents = [] {
            return std::make_unique<FolderEvents>();
        };
    }
    WatchClock &clock = sources.clock ? *sources.clock : systemWatchClock();
    m_poll = clock.makeTimer(false, [this] { look(); });
    m_lookAgain = clock.makeTimer(true, [this] { look(); });
    m_quiet = clock.makeTimer(true, [this] { takeDue(); });
    m_longest = clock.makeTimer(true, [this] { takeDue(); });
}

HotFolder::~HotFolder() = default;

QList<ConversionRequest> HotFolder::runningPasses() const
{
    QList<ConversionRequest> requests;
    for (const auto &[pass, running] : m_running) {
        requests.append(running.request);
    }
    return requests;
}

void HotFolder::setPollInterval(std::chrono::milliseconds interval)
{
    m_pollInterval = interval;
    if (m_poll->isActive() && !m_folderMissing) {
        m_poll->start(interval);
    }
}

void HotFolder::setQuietTime(std::chrono::milliseconds quiet, std::chrono::milliseconds longest)
{
    m_quietTime = quiet;
    m_longestWait = longest;
}

PassStart HotFolder::start()
{
    if (m_useEvents) {
        m_events = m_makeEvents();
        FolderEventSource *events = m_events.get();
        connect(events, &FolderEventSource::fileClosed, this, &HotFolder::fileClosed);
        connect(events, &FolderEventSource::fileCreated, this, &HotFolder::fileCreated);
        connect(events, &FolderEventSource::fileWritten, this, &HotFolder::fileWritten);
        connect(events, &FolderEventSource::nameGone, this, &HotFolder::nameGone);
        connect(events, &FolderEventSource::overflowed, this, &HotFolder::eventsLost);
        if (m_request.recursive) {
            // A folder made or moved in may hold files already, whose events came before its watch.
            events->setFollowSubfolders(true);
            connect(events, &FolderEventSource::folderAdded, this, &HotFolder::eventsLost);
        }
        connect(events, &FolderEventSource::folderGone, this, [this](const QString &folder) {
            if (folder == m_request.inputFolder) {
                inputFolderGone();
            }
        });
    }
    // Watched before the first look, so that nothing closed in between goes unseen.
    watchInputFolder();
    QHash<QString, FileIdentity> listed;
    QStringList leftOut;
    QString listingError;
    for (const FolderEntry &pdf : listInputPdfs(m_request, &leftOut, &listingError)) {
        if (const auto found = lookAtName(joinPath(m_request.inputFolder, pdf.name))) {
            listed.insert(pdf.name, found->identity);
        }
    }
    m_lastLook = listed;
    const PassStart started = runPass(listed, true);
    if (started == PassStart::InputFolderMissing) {
        m_folderMissing = true;
        m_poll->start(std::min<std::chrono::milliseconds>(m_pollInterval, kMissingFolderLook));
    } else {
        m_poll->start(m_pollInterval);
    }
    return started;
}

void HotFolder::watchInputFolder()
{
    m_folderIdentity = identityOfFolder(m_request.inputFolder);
    if (!m_events) {
        return;
    }
    for (const QString &folder : m_events->folders()) {
        m_events->unwatch(folder);
    }
    QString error;
    const bool watched = m_folderIdentity && m_events->watch(m_request.inputFolder, &error);
    if (watched && m_request.recursive) {
        m_events->watchTree(m_request.inputFolder);
    }
    if (m_folderIdentity && !watched && !m_eventsUnavailableSaid) {
        // The looks still find every file, only later.
        m_eventsUnavailableSaid = true;
        Q_EMIT eventsUnavailable(
            QStringLiteral("Keine Ordnerereignisse für ") + printableName(m_request.inputFolder) +
            QStringLiteral(": ") + error +
            QStringLiteral(", nur Nachsehen alle %1 s")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(m_pollInterval).count()));
    }
}

QString HotFolder::nameInInput(const QString &folder, const QString &name) const
{
    if (folder == m_request.inputFolder) {
        return name;
    }
    // A watch over subfolders names their PDFs by their path in the input folder.
    const QString top = m_request.inputFolder + QLatin1Char('/');
    if (m_request.recursive && folder.startsWith(top)) {
        return folder.mid(top.size()) + QLatin1Char('/') + name;
    }
    return {};
}

void HotFolder::fileClosed(const QString &folder, const QString &name)
{
    const QString inInput = nameInInput(folder, name);
    if (inInput.isEmpty() || !isPdfName(name)) {
        return;
    }
    m_writing.remove(inInput);
    markDue(inInput);
}

// A second name of a whole file tells nothing more: it is taken after the quiet time, unless a write
// shows a writer at work by then (or it lacks its end marker, as a file just begun does).
void HotFolder::fileCreated(const QString &folder, const QString &name)
{
    const QString inInput = nameInInput(folder, name);
    if (inInput.isEmpty() || !isPdfName(name)) {
        return;
    }
    markDue(inInput);
}

void HotFolder::markDue(const QString &name)
{
    m_due.insert(name);
    m_quiet->start(m_quietTime);
    if (!m_longest->isActive()) {
        m_longest->start(m_longestWait);
    }
}

void HotFolder::fileWritten(const QString &folder, const QString &name)
{
    const QString inInput = nameInInput(folder, name);
    if (!inInput.isEmpty() && isPdfName(name)) {
        m_writing.insert(inInput);
    }
}

// What is known of a name gone goes with it, as at a look (a PDF filed away leaves nothing behind).
void HotFolder::nameGone(const QString &folder, const QString &name)
{
    const QString inInput = nameInInput(folder, name);
    m_writing.remove(inInput);
    m_due.remove(inInput);
    m_lastLook.remove(inInput);
    m_handled.remove(inInput);
    m_laterSaid.remove(inInput);
}

void HotFolder::inputFolderGone()
{
    if (m_folderMissing) {
        return;
    }
    m_folderMissing = true;
    m_due.clear();
    m_writing.clear();
    m_lastLook.clear();
    const QString said =
        QStringLiteral("Eingabeordner nicht gefunden: ") + printableName(m_request.inputFolder);
    m_notStartedSaid = said;
    // Dated when it was found, not when the watch began: the log stays in the order things happened.
    ConversionRequest found = m_request;
    found.started = QDateTime::currentDateTime();
    Q_EMIT passNotStarted(PassStart::InputFolderMissing, said, found);
    m_poll->start(std::min<std::chrono::milliseconds>(m_pollInterval, kMissingFolderLook));
}

// True (and said once) when the input folder is not there; when it is back, or another folder has
// taken its place, it is watched again.
bool HotFolder::inputFolderMissing()
{
    const std::optional<FileIdentity> now = identityOfFolder(m_request.inputFolder);
    if (!now) {
        inputFolderGone();
        return true;
    }
    const bool replaced =
        !m_folderIdentity || now->device != m_folderIdentity->device || now->inode != m_folderIdentity->inode;
    if (m_folderMissing || replaced) {
        // The writers seen at work wrote into the folder that went.
        m_writing.clear();
        watchInputFolder();
    }
    if (m_folderMissing) {
        m_folderMissing = false;
        m_notStartedSaid.clear();
        m_poll->start(m_pollInterval);
        Q_EMIT inputFolderBack(QStringLiteral("Eingabeordner wieder da: ") +
                               printableName(m_request.inputFolder));
        // What is in it now settles at a second look soon, not a poll later.
        m_lookAgain->start(kSecondLook);
    }
    return false;
}

// Which files were closed is not known now, nor which writers let go: the looks decide for all.
void HotFolder::eventsLost()
{
    m_writing.clear();
    look();
    m_lookAgain->start(kSecondLook);
}

// A file unchanged since the last look has settled, whatever the events said or did not say; one whose
// writer is known to hold it open has not.
void HotFolder::look()
{
    if (inputFolderMissing()) {
        return;
    }
    QString listingError;
    QStringList leftOut; // said by the passes
    const QList<FolderEntry> listed = listInputPdfs(m_request, &leftOut, &listingError);
    if (!listingError.isEmpty()) {
        // Not taken for an empty folder: what is known of its files stays until it can be read again.
        const QString said = QStringLiteral("Eingabeordner nicht lesbar: ") + listingError;
        if (said != m_notStartedSaid) {
            m_notStartedSaid = said;
            Q_EMIT passNotStarted(PassStart::InputFolderUnreadable, said, m_request);
        }
        return;
    }
    QHash<QString, FileIdentity> found;
    for (const FolderEntry &pdf : listed) {
        const auto now = lookAtName(joinPath(m_request.inputFolder, pdf.name));
        if (!now) {
            continue;
        }
        found.insert(pdf.name, now->identity);
        const auto before = m_lastLook.constFind(pdf.name);
        if (settledBetweenLooks(before != m_lastLook.cend() ? std::optional(*before) : std::nullopt,
                                now->identity, m_writing.contains(pdf.name))) {
            m_due.insert(pdf.name);
        }
    }
    // Names gone are forgotten: a folder emptied by hand or by filing keeps nothing in memory.
    for (auto handled = m_handled.begin(); handled != m_handled.end();) {
        handled = found.contains(handled.key()) ? std::next(handled) : m_handled.erase(handled);
    }
    for (auto said = m_laterSaid.begin(); said != m_laterSaid.end();) {
        said = found.contains(said.key()) ? std::next(said) : m_laterSaid.erase(said);
    }
    m_lastLook = std::move(found);
    takeDue();
}

void HotFolder::takeDue()
{
    m_quiet->stop();
    m_longest->stop();
    QHash<QString, FileIdentity> settled;
    for (const QString &name : std::as_const(m_due)) {
        const QString path = joinPath(m_request.inputFolder, name);
        const std::optional<NameLook> now = lookAtName(path);
        if (!now || (now->regular && m_writing.contains(name))) {
            continue;
        }
        if (const auto handled = m_handled.constFind(name);
            handled != m_handled.cend() && *handled == now->identity) {
            continue;
        }
        if (const auto inPass = m_inPass.constFind(name);
            inPass != m_inPass.cend() && *inPass == now->identity) {
            continue;
        }
        settled.insert(name, now->identity);
    }
    m_due.clear();
    if (!settled.isEmpty()) {
        runPass(settled, false);
    }
}

PassStart HotFolder::runPass(const QHash<QString, FileIdentity> &files, bool wholeFolder)
{
    const int pass = m_nextPass++;
    ConversionRequest request = m_request;
    if (!wholeFolder) {
        request.settledOnly = files;
    }
    request.started = QDateTime::currentDateTime();
    m_running[pass] = {request, files};
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        m_inPass.insert(file.key(), file.value());
    }
    PassSink sink;
    // The queue may outlive the watch.
    sink.report = [watch = QPointer<HotFolder>(this), pass](const PassReport &report) {
        if (watch && report.finished) {
            watch->passDone(pass, report);
        }
    };
    // Used only while the pass begins.
    QString said;
    sink.status = [&said](const QString &text) {
        said = text;
    };
    sink.message = [&said](const QString &, const QString &text) {
        said = text;
    };
    const PassStart started = RunConversion(request, sink, m_queue);
    if (started == PassStart::Started) {
        m_notStartedSaid.clear();
        return started;
    }
    // Not started (a folder or Ghostscript gone, the files gone): the files stay due for the next look.
    for (auto file = files.cbegin(); file != files.cend(); ++file) {
        m_inPass.remove(file.key());
    }
    m_running.erase(pass);
    // The first pass says that it found nothing, as a pass on the command line does; later ones do not.
    if ((started == PassStart::NoFiles && !wholeFolder) || said == m_notStartedSaid) {
        return started;
    }
    m_notStartedSaid = started == PassStart::NoFiles ? QString() : said;
    Q_EMIT passNotStarted(started, said, request);
    return started;
}

void HotFolder::passDone(int pass, const PassReport &report)
{
    const auto found = m_running.find(pass);
    if (found == m_running.end()) {
        return;
    }
    const Running done = std::move(found->second);
    m_running.erase(found);
    // A pass that only left files for later, each as it was and for the reason it was left the time
    // before, tells nothing new: another machine's long run would otherwise be said at every look.
    bool news = report.converted > 0 || report.upToDate > 0 || report.total > report.notes.size();
    QSet<QString> later;
    for (const FileNote &note : report.notes) {
        if (note.kind != FileNote::LeftForLater) {
            news = true;
            continue;
        }
        later.insert(note.pdfName);
        const LeftForLater now{done.files.value(note.pdfName), note.reason};
        if (const auto said = m_laterSaid.constFind(note.pdfName);
            said == m_laterSaid.cend() || *said != now) {
            news = true;
            m_laterSaid.insert(note.pdfName, now);
        }
    }
    // A PDF filed away is gone from the input folder, whether or not its event came before this.
    QSet<QString> filed;
    for (const FileNote &note : report.filed) {
        filed.insert(note.pdfName);
    }
    for (auto file = done.files.cbegin(); file != done.files.cend(); ++file) {
        if (const auto inPass = m_inPass.constFind(file.key());
            inPass != m_inPass.cend() && *inPass == file.value()) {
            m_inPass.remove(file.key());
        }
        if (filed.contains(file.key())) {
            m_handled.remove(file.key());
            m_laterSaid.remove(file.key());
        } else if (!later.contains(file.key())) {
            m_handled.insert(file.key(), file.value());
            m_laterSaid.remove(file.key());
        }
    }
    if (news) {
        Q_EMIT passFinished(report, done.request);
    }
}

int HotFolder::namesKnown() const
{
    QSet<QString> names(m_due.cbegin(), m_due.cend());
    names.unite(m_writing);
    for (const auto *known : {&m_lastLook, &m_handled, &m_inPass}) {
        for (auto name = known->keyBegin(); name != known->keyEnd(); ++name) {
            names.insert(*name);
        }
    }
    for (auto name = m_laterSaid.keyBegin(); name != m_laterSaid.keyEnd(); ++name) {
        names.insert(*name);
    }
    return int(names.size());
}
