// A list box whose horizontal scroll extent follows its widest line, so the horizontal bar can
// reach the end of every line. Callers fill it with the ordinary list-box calls; each call keeps
// the extent, measured in the list's own font. The calls change the selection silently: only the
// user's changes notify the dialog (LBN_SELCHANGE).
#pragma once

#include "platform/WinTypes.h"

#include <QListWidget>

#include <string>

// Results of the list-box calls.
constexpr int LB_OKAY = 0;
constexpr int LB_ERR = -1;
constexpr int LB_ERRSPACE = -2;

// What Dir lists.
constexpr UINT DDL_READWRITE = 0x0000;
constexpr UINT DDL_DIRECTORY = 0x0010;
constexpr UINT DDL_DRIVES = 0x4000;
constexpr UINT DDL_EXCLUSIVE = 0x8000;

class CAutoExtentListBox : public QListWidget
{
public:
    explicit CAutoExtentListBox(QWidget* parent = nullptr);
    ~CAutoExtentListBox() override;

    // The list-box calls. Texts are UTF-8.
    // The new line's index, or LB_ERR / LB_ERRSPACE.
    int AddString(const std::string& text);
    // At index, or at the end for -1; LB_ERR for an index past the end.
    int InsertString(int index, const std::string& text);
    // The number of lines left, or LB_ERR.
    int DeleteString(int index);
    // Adds the names matching a wildcard ("folder/*.log"): files unless DDL_EXCLUSIVE, folders as
    // "[name]" with DDL_DIRECTORY, drives as "[-c-]" with DDL_DRIVES. The index of the last name
    // added, LB_ERR when none was.
    int Dir(UINT attributes, const std::string& wildcard);
    void ResetContent();

    int GetCount() const;
    // The line's length in bytes, LB_ERR for a bad index.
    int GetText(int index, std::string* text) const;
    int GetCurSel() const;
    int SetCurSel(int index);

    int GetHorizontalExtent() const { return m_nExtent; }
    void SetHorizontalExtent(int extent);

    // The LBS_USETABSTOPS style: tabs go to the default tab stops.
    void SetUseTabStops(bool on) { m_bTabStops = on; }

    // Width of one line in pixels: its text in the list's font + 3, or its tabbed text + 2.
    int MeasureString(const std::string& text) const;
    // The extent becomes the widest line's width (0 for an empty list).
    void RecalcExtent();
    // Widens the extent to the text's width; never shrinks it.
    void GrowExtent(const std::string& text);

protected:
    // Handlers of the list-box calls: the default handling, then the extent.
    int OnAddString(const std::string& text);
    int OnInsertString(int index, const std::string& text);
    int OnDeleteString(int index);
    int OnDir(UINT attributes, const std::string& wildcard);
    int OnResetContent();

    // The list box's own handling of each call.
    virtual int DefAddString(const std::string& text);
    virtual int DefInsertString(int index, const std::string& text);
    virtual int DefDeleteString(int index);
    virtual int DefDir(UINT attributes, const std::string& wildcard);
    virtual int DefResetContent();

    // The horizontal range follows the extent, as a list box's does.
    void updateGeometries() override;

private:
    int m_nExtent = 0;
    bool m_bTabStops = false;
};
