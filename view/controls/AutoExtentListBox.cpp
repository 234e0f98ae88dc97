/*
 * Gives a Qt list widget the calls and return codes of a Windows list box, with a horizontal
 * scroll range that follows its widest line. The calls that change lines block signals and pass
 * through an On method, which lets its Def counterpart make the change and then adjusts the
 * extent. An added line can only widen it, so that line alone is measured; deleting a line or
 * listing a folder measures them all. SetHorizontalExtent stores the width and updateGeometries
 * turns it into the scroll bar.
 */
#include "view/controls/AutoExtentListBox.h"

#include "platform/DriveMap.h"
#include "platform/DriveProbe.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <filesystem>
#include <fnmatch.h>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

QString ToQt(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Default tab stops lie every eight average character widths.
int TabbedTextWidth(const QFontMetrics& metrics, const QString& text)
{
    // At least 1, as it divides below.
    const int tab = std::max(1, 8 * metrics.averageCharWidth());
    int x = 0;
    const QStringList parts = text.split(QLatin1Char('\t'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        x += metrics.horizontalAdvance(parts[i]);
        // A tab moves on to the next stop even from a stop itself: with stops every 56 pixels,
        // both 56 and 60 lead to 112.
        if (i + 1 < parts.size())
            x = (x / tab + 1) * tab;
    }
    return x;
}

std::vector<std::string> ListFolder(UINT attributes, const std::string& wildcard)
{
    const size_t slash = wildcard.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : wildcard.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? wildcard : wildcard.substr(slash + 1);
    std::vector<std::string> files, folders;
    std::error_code error;
    // With an error code nothing is thrown: a folder that cannot be read gives no names, and an
    // error midway keeps those found so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // With FNM_PERIOD a leading dot must be matched by a dot, so "*" passes over hidden names.
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) != 0)
            continue;
        // Kept apart from the loop's error, so an entry whose type cannot be read counts as a file
        // and the listing goes on.
        std::error_code typeError;
        if (it->is_directory(typeError))
            folders.push_back(name);
        else
            files.push_back(name);
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    std::vector<std::string> names;
    if ((attributes & DDL_EXCLUSIVE) == 0)
        names = files;
    if ((attributes & DDL_DIRECTORY) != 0)
        for (const std::string& name : folders)
            names.push_back("[" + name + "]");
    if ((attributes & DDL_DRIVES) != 0) {
        // The drives as they last answered: the window never waits on one.
        for (char letter = 'C'; letter <= 'Z'; ++letter) {
            const EDriveState state = LastDriveAnswer(letter).state;
            // Drive D is listed as "[-d-]", the form a Windows list box uses.
            if (state != EDriveState::Unmapped && state != EDriveState::Missing)
                names.push_back(std::string("[-") + static_cast<char>(letter - 'A' + 'a') + "-]");
        }
    }
    return names;
}

} // namespace

CAutoExtentListBox::CAutoExtentListBox(QWidget* parent) : QListWidget(parent)
{
    // The extent is in pixels, so the bar must scroll by pixels too, and lines must be neither cut
    // short nor wrapped.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setUniformItemSizes(true);
}

CAutoExtentListBox::~CAutoExtentListBox() = default;

int CAutoExtentListBox::AddString(const std::string& text)
{
    // Changes made by the program should not reach slots as if the user had made them; the former
    // blocking state returns at the end of the call.
    const QSignalBlocker quiet(this);
    return OnAddString(text);
}

int CAutoExtentListBox::InsertString(int index, const std::string& text)
{
    const QSignalBlocker quiet(this);
    return OnInsertString(index, text);
}

int CAutoExtentListBox::DeleteString(int index)
{
    const QSignalBlocker quiet(this);
    return OnDeleteString(index);
}

int CAutoExtentListBox::Dir(UINT attributes, const std::string& wildcard)
{
    const QSignalBlocker quiet(this);
    return OnDir(attributes, wildcard);
}

void CAutoExtentListBox::ResetContent()
{
    const QSignalBlocker quiet(this);
    OnResetContent();
}

int CAutoExtentListBox::GetCount() const
{
    return count();
}

int CAutoExtentListBox::GetText(int index, std::string* text) const
{
    if (index < 0 || index >= count())
        return LB_ERR;
    // The length returned is in UTF-8 bytes, not characters; a null text asks for the length
    // alone.
    const std::string line = item(index)->text().toStdString();
    if (text != nullptr)
        *text = line;
    return static_cast<int>(line.size());
}

int CAutoExtentListBox::GetCurSel() const
{
    // Qt can have a current row that is not selected; that counts as no selection.
    return currentRow() >= 0 && currentItem() != nullptr && currentItem()->isSelected() ? currentRow() : LB_ERR;
}

int CAutoExtentListBox::SetCurSel(int index)
{
    const QSignalBlocker quiet(this);
    // An index of -1 is the way to clear the selection, and it too returns LB_ERR.
    if (index < 0 || index >= count()) {
        setCurrentRow(-1);
        clearSelection();
        return LB_ERR;
    }
    setCurrentRow(index);
    return index;
}

void CAutoExtentListBox::SetHorizontalExtent(int extent)
{
    m_nExtent = std::max(0, extent);
    updateGeometries();
}

int CAutoExtentListBox::MeasureString(const std::string& text) const
{
    const QFontMetrics metrics(font());
    if (m_bTabStops)
        return TabbedTextWidth(metrics, ToQt(text)) + 2;
    return metrics.horizontalAdvance(ToQt(text)) + 3;
}

void CAutoExtentListBox::RecalcExtent()
{
    if (count() == 0) {
        SetHorizontalExtent(0);
        return;
    }
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, MeasureString(item(i)->text().toStdString()));
    QGuiApplication::restoreOverrideCursor();
    SetHorizontalExtent(widest);
}

void CAutoExtentListBox::GrowExtent(const std::string& text)
{
    const int width = MeasureString(text);
    // Only ever widens, so a shorter line leaves the extent alone.
    if (GetHorizontalExtent() < width)
        SetHorizontalExtent(width);
}

int CAutoExtentListBox::OnAddString(const std::string& text)
{
    const int result = DefAddString(text);
    if (result != LB_ERR && result != LB_ERRSPACE)
        GrowExtent(text);
    return result;
}

int CAutoExtentListBox::OnInsertString(int index, const std::string& text)
{
    const int result = DefInsertString(index, text);
    if (result != LB_ERR && result != LB_ERRSPACE)
        GrowExtent(text);
    return result;
}

int CAutoExtentListBox::OnDeleteString(int index)
{
    const int result = DefDeleteString(index);
    // The deleted line may have been the widest, and no widths are kept per line.
    if (result != LB_ERR && result != LB_ERRSPACE)
        RecalcExtent();
    return result;
}

int CAutoExtentListBox::OnDir(UINT attributes, const std::string& wildcard)
{
    const int result = DefDir(attributes, wildcard);
    // LB_ERR means that no name was added, so the extent still holds.
    if (result != LB_ERR && result != LB_ERRSPACE)
        RecalcExtent();
    return result;
}

int CAutoExtentListBox::OnResetContent()
{
    const int result = DefResetContent();
    SetHorizontalExtent(0);
    return result;
}

int CAutoExtentListBox::DefAddString(const std::string& text)
{
    addItem(ToQt(text));
    return count() - 1;
}

int CAutoExtentListBox::DefInsertString(int index, const std::string& text)
{
    // -1 appends, as does an index equal to the count.
    if (index == -1)
        index = count();
    if (index < 0 || index > count())
        return LB_ERR;
    insertItem(index, ToQt(text));
    return index;
}

int CAutoExtentListBox::DefDeleteString(int index)
{
    if (index < 0 || index >= count())
        return LB_ERR;
    // takeItem hands the item over to the caller, so it must be deleted here. The result is the
    // number of lines left; 0 is a success.
    delete takeItem(index);
    return count();
}

int CAutoExtentListBox::DefDir(UINT attributes, const std::string& wildcard)
{
    // Ends as the index of the last name added, or stays LB_ERR when nothing matched.
    int last = LB_ERR;
    for (const std::string& name : ListFolder(attributes, wildcard))
        last = DefAddString(name);
    return last;
}

int CAutoExtentListBox::DefResetContent()
{
    clear();
    return LB_OKAY;
}

void CAutoExtentListBox::updateGeometries()
{
    // The bar is there exactly when the extent is wider than the box, as a list box's is. Left to
    // the list view, the bar would come and go with the view's own width of its items, which the
    // range below overrides: where the two disagree, each layout pass showed the bar, the viewport
    // shrank, and the next pass hid it again, without end. Showing the bar can only narrow the
    // viewport, hiding it only widen it, so the choice holds in the pass it starts.
    const Qt::ScrollBarPolicy policy = m_nExtent > viewport()->width() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    // Set only on a change, since setting a policy can start another layout pass.
    if (horizontalScrollBarPolicy() != policy)
        setHorizontalScrollBarPolicy(policy);
    QListWidget::updateGeometries();
    QScrollBar* bar = horizontalScrollBar();
    // Read again after the base class's pass, which may have changed the viewport. An extent of
    // 500 in a viewport of 300 scrolls from 0 to 200.
    const int page = viewport()->width();
    bar->setPageStep(page);
    bar->setRange(0, std::max(0, m_nExtent - page));
}
