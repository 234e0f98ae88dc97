// Closing the modal windows that are open, for an end that cannot wait for the user (a termination
// signal): each modal loop on the stack returns as if cancelled, so the program can unwind.
#pragma once

class QWidget;

// Every shown modal dialog but `except` ends: a CDialog with IDCANCEL, any other dialog (a message
// box, a file dialog) as rejected.
void DismissModalWindows(const QWidget* except);
