// Georgian (ka), LangIdType 9: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
// Each pair joins a resource key, spelled like the IDS_ and IDR_ identifiers, to its Georgian
// text. The anonymous namespace gives kPairs internal linkage, so every language file can name its
// own table kPairs without a clash when the files are linked. The 26 keys here are a subset of the
// keys in the Lithuanian and Latvian tables. IDS_ERROR_NOGUI, IDS_RECOVERED and IDS_ERROR_BUSY
// each hold one %s slot, and the same keys hold exactly one %s in the other editions too.
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "კონფიგურაციის დაყენება"},
    {"IDS_WIZARD_BACK", "< უკან"},
    {"IDS_WIZARD_NEXT", "შემდეგ>"},
    {"IDS_WIZARD_FINISH", "მზადაა"},
    {"IDS_WIZARD_CANCEL", "გაუქმება"},
    {"IDS_ACCEPT_CANCEL", "ნამდვილად გსურთ აწყობის გაუქმება?"},
    {"IDS_WELCOME_TITLE", "კეთილი იყოს თქვენი მობრძანება პროდუქტის დაყენების პროგრამაში"},
    {"IDS_DEFPRODUCT", "<პროდუქტი>"},
    {"IDS_DEFPROVIDER", "<მომწოდებელი>"},
    {"IDS_DESTINATION_PROMPT", "მიუთითეთ გზა შაბლონების კატალოგისკენ. დაყენების პროგრამა დააყენებს კონფიგურაციის შაბლონებსა და ფაილებს  მითითებულ კატალოგში."},
    {"IDS_TEMPLATE_CATALOG", "შაბლონების კატალოგი:"},
    {"IDS_SETUP_EMPTYTARGET", "მიუთითეთ კორექტული გზა შაბლონების კატალოგისკენ."},
    {"IDS_PREPARECOPY", "მომზადება კოპირებისათვის..."},
    {"IDS_PROGRESS_START", "მიდის ფაილების კოპირება..."},
    {"IDS_INSTALL_FINISH", "კოპირების დასრულება..."},
    {"IDS_INSTALL_ERROR", "შეცდომა ინსტალაციისას"},
    {"IDS_SUCCESS_FINISH", "კონფიგურაცია წარმატებითაა დაყენებული."},
    {"IDS_SUCCESS_OPENDESCR", "მიწოდების აღწერის გახსნა"},
    {"IDS_ERROR_FINISH", "დაყენების პროცესში მოხდა შეცდომა. დაყენება შეწყდა. შაბლონების კატალოგი არ შეცვლილა."},
    {"IDS_ERROR_NOSOURCE", "მიწოდების კომპლექტის ფაილი qrw5.efd არ არის ნაპოვნი."},
    {"IDS_ERROR_NOSPACE", "კატალოგში Temp ადგილი არასაკმარისია."},
    {"IDS_ERROR_DAMAGEDSOURCE", "მიწოდების კომპლექტის ფაილი qrw5.efd დაზიანებულია ან არ არის განკუთვნილი მიწოდების ამ პროგრამისათვის."},
    {"IDS_ERROR_NODISPLAY", "გრაფიკული დისპლეი მიუწვდომელია. გაუშვით დაყენების პროგრამა დისპლეიზე ან -S პარამეტრით ავტომატური დაყენებისთვის."},
    {"IDS_ERROR_NOGUI", "გრაფიკული ინტერფეისის ჩატვირთვა ვერ მოხერხდა (%s). დააყენეთ GTK 2 ბიბლიოთეკები ან გაუშვით დაყენების პროგრამა -S პარამეტრით ავტომატური დაყენებისთვის."},
    {"IDS_RECOVERED", "შაბლონების კატალოგში %s წინა დაყენება შეწყდა. კატალოგი აღდგენილია იმ მდგომარეობაში, რომელშიც ის იყო იმ დაყენებამდე."},
    {"IDS_ERROR_BUSY", "შაბლონების კატალოგში %s უკვე მიმდინარეობს სხვა დაყენება. დაელოდეთ მის დასრულებას და დაყენების პროგრამა ხელახლა გაუშვით."},
};
}  // namespace

// extern is required here because a const object at namespace scope otherwise has internal linkage
// in C++, so other files could not name this table. The count is the size of the whole array
// divided by the size of one pair, fixed at compile time. Here that is 26, and it follows any pair
// added or removed without editing this line. kPairs has static storage, so the pointer stays
// valid for the whole run.
extern const ResLanguageSource kLanguage_ka = {
    9, "ka", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
