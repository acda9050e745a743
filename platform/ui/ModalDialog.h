// Running a dialog template modally, with data exchange and validation between the dialog's
// controls and the variables of the dialog class that runs it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/DialogTemplate.h"
#include "platform/ui/UiServices.h"

namespace platform {

// The state of a dialog's controls while it runs.
struct ControlValues {
    std::map<int, std::string> texts;  // edit boxes, static texts and buttons
    std::map<int, int> checks;         // check boxes: 0 or 1
};

// One exchange between a dialog class's variables and the controls. When the dialog opens the
// variables are written into the controls; when OK is pressed the controls are read, converted
// and validated, and only when every value passes do they reach the variables, all at once.
// The first refused value ends the exchange: its message and control are kept, and no variable
// changes.
class DataExchange {
public:
    DataExchange(ControlValues& controls, bool saveAndValidate)
        : controls_(controls), saving_(saveAndValidate) {}

    bool SaveAndValidate() const { return saving_; }
    bool Failed() const { return failed_; }
    const std::string& FailureMessage() const { return message_; }
    int FailedControl() const { return failedControl_; }

    // Edit box text <-> a number (shortest form of its precision) or a string.
    void Text(int id, float& value);
    void Text(int id, double& value);
    void Text(int id, int& value);
    void Text(int id, std::string& value);
    // Check box state <-> 0 or 1.
    void Check(int id, int& value);
    // Range tests of the value just exchanged for this variable (its new value when saving);
    // they refuse nothing when the dialog opens.
    void MinMax(float& value, float min, float max);
    void MinMax(double& value, double min, double max);
    void MinMax(int& value, int min, int max);
    void MaxChars(std::string& value, std::size_t count);

    // Writes the pending values into their variables, in exchange order.
    void Commit();

private:
    struct Pending {
        const void* variable;
        int control;
        double number;  // the new value of a numeric variable
        std::string text;
        std::function<void()> store;
    };
    const Pending* PendingFor(const void* variable) const;
    void Refuse(int control, std::string message);

    ControlValues& controls_;
    bool saving_;
    bool failed_ = false;
    std::string message_;
    int failedControl_ = 0;
    std::vector<Pending> pending_;
};

// The behaviour of one dialog: which variables go to which controls, and how they are checked.
class DialogClass {
public:
    virtual void DoDataExchange(DataExchange& exchange) = 0;

protected:
    ~DialogClass() = default;
};

// Runs the template modally through the installed provider, with owner 0 standing for the
// main window. Returns the id of the button that closed it (IDOK after an exchange that
// passed, IDCANCEL), or -1 when no dialog can be shown; the variables then keep their values.
int DoModal(const DialogTemplate& dialogTemplate, DialogClass& dialog, HWND owner = 0);

}  // namespace platform
