// English (en), LangIdType 3: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Installing configuration"},
    {"IDS_WIZARD_BACK", "< Back"},
    {"IDS_WIZARD_NEXT", "Next >"},
    {"IDS_WIZARD_FINISH", "Finish"},
    {"IDS_WIZARD_CANCEL", "Cancel"},
    {"IDS_ACCEPT_CANCEL", "Do you really want to cancel installation?"},
    {"IDS_WELCOME_TITLE", "Welcome to the product installation program"},
    {"IDS_DEFPRODUCT", "<Product>"},
    {"IDS_DEFPROVIDER", "<Vendor>"},
    {"IDS_DESTINATION_PROMPT", "Specify path to template directory. The installation program will install templates and configuration files to the specified directory."},
    {"IDS_TEMPLATE_CATALOG", "Template directory:"},
    {"IDS_SETUP_EMPTYTARGET", "Specify correct path to template directory."},
    {"IDS_PREPARECOPY", "Preparing to copy..."},
    {"IDS_PROGRESS_START", "Files being copied..."},
    {"IDS_INSTALL_FINISH", "Copying complete..."},
    {"IDS_INSTALL_ERROR", "Installation error"},
    {"IDS_SUCCESS_FINISH", "Configuration installed successfully."},
    {"IDS_SUCCESS_OPENDESCR", "Open description of distribution package"},
    {"IDS_ERROR_FINISH", "An error occurred during the installation process. Installation canceled. Template directory has not been changed."},
    {"IDS_ERROR_NOSOURCE", "Distribution kit file qrw5.efd not found."},
    {"IDS_ERROR_NOSPACE", "Insufficient space available in the directory Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Distribution kit file qrw5.efd corrupted or not designed for this installation program."},
    {"IDS_ERROR_NODISPLAY", "No graphical display available. Run the installation program on a display, or with -S for an unattended installation."},
    {"IDS_ERROR_NOGUI", "The graphical interface cannot be loaded (%s). Install the GTK 2 libraries, or run the installation program with -S for an unattended installation."},
    {"IDS_RECOVERED", "An earlier installation into the template directory %s was interrupted. The directory has been restored to what it was before that installation."},
    {"IDS_ERROR_BUSY", "Another installation into the template directory %s is in progress. Wait until it has finished and start the installation program again."},
};
}  // namespace

extern const ResLanguageSource kLanguage_en = {
    3, "en", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
