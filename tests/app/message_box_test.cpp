// messageBox with the real GTK: the flag encoding, the buttons,
// the result of every answer, the owner's title, and literal texts.
#include "app/message_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <map>
#include <cstring>
#include <string>

#include "app/gobject_ptr.h"
#include "app/string_resources.h"
#include "platform/text_utils.h"
#include "tests/app/gui_support.h"
#include "tests/app/gui_test_main.h"

namespace {

enum class Answer { kYes, kNo, kOk, kClose, kEscape };

// What the driver saw of the dialog.
struct Seen {
  bool found = false;
  bool modal = false;
  bool hasTransientParent = true;
  GtkWindow* parent = nullptr;
  int position = -1;
  std::map<int, std::string> labels;  // response -> the button's label
  bool underlined = true;             // every label marks an access key
  int type = -1;
  std::string text;
  std::string title = "?";
  std::vector<int> responses;  // of the action-area buttons, sorted
  int imageStorage = -1;
  bool imageVisible = true;
  bool buttonImages = false;  // a button carries an icon
  int focused = 0;            // the response of the button with the focus
  std::string accessibleName;  // what a screen reader announces the box as
  AtkRole role = ATK_ROLE_INVALID;
};

// Answers the box that `show` opens as `how` says; `show`'s answer goes to
// `result`.
Seen answerBox(const std::function<unsigned()>& show, Answer how, unsigned* result) {
  Seen seen;
  gui_test::driveDialogs([&seen, how] {
    GtkWidget* dialog = gui_test::findToplevel(GTK_TYPE_MESSAGE_DIALOG);
    if (dialog == nullptr) return false;
    seen.found = true;
    seen.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
    seen.parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    seen.hasTransientParent = seen.parent != nullptr;
    GtkWindowPosition position;
    g_object_get(dialog, "window-position", &position, nullptr);
    seen.position = position;
    GtkMessageType type;
    gchar* shownCopy = nullptr;
    g_object_get(dialog, "message-type", &type, "text", &shownCopy, nullptr);
    const GCharPtr shown(shownCopy);
    seen.type = type;
    seen.text = shown ? shown.get() : "";
    const gchar* title = gtk_window_get_title(GTK_WINDOW(dialog));
    seen.title = title != nullptr ? title : "";
    AtkObject* accessible = gtk_widget_get_accessible(dialog);
    const gchar* accessibleName = atk_object_get_name(accessible);
    seen.accessibleName = accessibleName != nullptr ? accessibleName : "";
    seen.role = atk_object_get_role(accessible);
    GList* children = gtk_container_get_children(
        GTK_CONTAINER(gtk_dialog_get_action_area(GTK_DIALOG(dialog))));
    for (GList* l = children; l != nullptr; l = l->next) {
      const int response = gtk_dialog_get_response_for_widget(GTK_DIALOG(dialog), GTK_WIDGET(l->data));
      seen.responses.push_back(response);
      // What the button shows: a stock button's label is its stock id.
      GtkButton* button = GTK_BUTTON(l->data);
      const gchar* label = gtk_button_get_label(button);
      seen.labels[response] = label != nullptr ? label : "";
      seen.underlined = seen.underlined && gtk_button_get_use_underline(button) &&
                        !gtk_button_get_use_stock(button);
      seen.buttonImages = seen.buttonImages || gtk_button_get_image(button) != nullptr;
      if (gtk_window_get_focus(GTK_WINDOW(dialog)) == GTK_WIDGET(button)) seen.focused = response;
    }
    g_list_free(children);
    std::sort(seen.responses.begin(), seen.responses.end(), std::greater<int>());
    GtkWidget* image = gtk_message_dialog_get_image(GTK_MESSAGE_DIALOG(dialog));
    seen.imageStorage = gtk_image_get_storage_type(GTK_IMAGE(image));
    seen.imageVisible = gtk_widget_get_visible(image);

    GtkWidget* button = nullptr;
    switch (how) {
      case Answer::kYes: button = gui_test::dialogButton(dialog, GTK_RESPONSE_YES); break;
      case Answer::kNo: button = gui_test::dialogButton(dialog, GTK_RESPONSE_NO); break;
      case Answer::kOk: button = gui_test::dialogButton(dialog, GTK_RESPONSE_OK); break;
      case Answer::kClose: gui_test::sendDelete(dialog); return true;
      case Answer::kEscape:
        // What the Escape key binding of a dialog does.
        g_signal_emit_by_name(dialog, "close");
        return true;
    }
    EXPECT_NE(button, nullptr);
    if (button != nullptr)
      gtk_button_clicked(GTK_BUTTON(button));
    else
      gui_test::sendDelete(dialog);
    return true;
  });
  *result = show();
  gui_test::stopDrivers();
  return seen;
}

Seen answer(CWnd* owner, const WString& text, unsigned flags, Answer how, unsigned* result) {
  return answerBox([&] { return messageBox(owner, text, flags); }, how, result);
}

class TitledOwner : public CWnd {
 public:
  explicit TitledOwner(WString title, GtkWindow* window = nullptr)
      : title_(std::move(title)), window_(window) {}
  WString getTitle() override { return title_; }
  GtkWindow* getParentWindow() override { return window_; }

 private:
  WString title_;
  GtkWindow* window_;
};

class MessageBox : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_DISPLAY(); }
};

const std::vector<int> kOkOnly = {GTK_RESPONSE_OK};
const std::vector<int> kYesNo = {GTK_RESPONSE_YES, GTK_RESPONSE_NO};

struct FlagCase {
  unsigned flags;
  Answer how;
  unsigned result;
  GtkMessageType type;
  const std::vector<int>* buttons;
};

TEST_F(MessageBox, FlagsAnswersAndResults) {
  const FlagCase cases[] = {
      // The wizard's three values.
      {16777217u, Answer::kOk, 3, GTK_MESSAGE_ERROR, &kOkOnly},
      {16777217u, Answer::kClose, 0, GTK_MESSAGE_ERROR, &kOkOnly},
      {33554434u, Answer::kYes, 1, GTK_MESSAGE_QUESTION, &kYesNo},
      {33554434u, Answer::kNo, 2, GTK_MESSAGE_QUESTION, &kYesNo},
      {33554434u, Answer::kClose, 0, GTK_MESSAGE_QUESTION, &kYesNo},
      {33554434u, Answer::kEscape, 0, GTK_MESSAGE_QUESTION, &kYesNo},
      {1u, Answer::kOk, 3, GTK_MESSAGE_OTHER, &kOkOnly},
      {1u, Answer::kClose, 0, GTK_MESSAGE_OTHER, &kOkOnly},
      // Information: what went amiss beside a run that succeeded.
      {kMbInformation | kMbOk, Answer::kOk, 3, GTK_MESSAGE_INFO, &kOkOnly},
      {kMbInformation | kMbOk, Answer::kEscape, 0, GTK_MESSAGE_INFO, &kOkOnly},
      // The rest of the encoding.
      {0u, Answer::kOk, 3, GTK_MESSAGE_OTHER, &kOkOnly},
      {0x02000001u, Answer::kOk, 3, GTK_MESSAGE_QUESTION, &kOkOnly},
      {0x01000002u, Answer::kYes, 1, GTK_MESSAGE_ERROR, &kYesNo},
      {0x03000002u, Answer::kNo, 2, GTK_MESSAGE_INFO, &kYesNo},
      {0x04000002u, Answer::kNo, 2, GTK_MESSAGE_OTHER, &kYesNo},
      {0x00000102u, Answer::kYes, 1, GTK_MESSAGE_OTHER, &kYesNo},  // only the low 8 bits
      {0x00000202u, Answer::kYes, 1, GTK_MESSAGE_OTHER, &kYesNo},
      {0x00000003u, Answer::kOk, 3, GTK_MESSAGE_OTHER, &kOkOnly},
      {0x01FF0001u, Answer::kOk, 3, GTK_MESSAGE_ERROR, &kOkOnly},  // bits 16..23 do not count
      {0xFF000002u, Answer::kNo, 2, GTK_MESSAGE_OTHER, &kYesNo},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " answer " << static_cast<int>(c.how));
    unsigned result = 99;
    const Seen seen = answer(nullptr, u"Text", c.flags, c.how, &result);
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(seen.type, c.type);
    EXPECT_EQ(seen.responses, *c.buttons);
    EXPECT_TRUE(seen.modal);
    EXPECT_FALSE(seen.hasTransientParent);
    EXPECT_EQ(seen.text, "Text");
    EXPECT_EQ(gui_test::findToplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr) << "destroyed";
  }
}

TEST_F(MessageBox, PlainMessageHasNoIconAndOneOkButton) {
  unsigned result = 99;
  const Seen plain = answer(nullptr, u"Specify correct path to template directory.", 1,
                            Answer::kOk, &result);
  EXPECT_EQ(result, 3u);
  EXPECT_EQ(plain.responses, kOkOnly);
  EXPECT_TRUE(plain.imageStorage == GTK_IMAGE_EMPTY || !plain.imageVisible);
  const Seen error = answer(nullptr, u"x", 16777217u, Answer::kOk, &result);
  EXPECT_EQ(error.imageStorage, GTK_IMAGE_STOCK);
  const Seen information = answer(nullptr, u"x", kMbInformation | kMbOk, Answer::kOk, &result);
  EXPECT_EQ(information.imageStorage, GTK_IMAGE_STOCK);
  EXPECT_TRUE(information.imageVisible);
}

TEST_F(MessageBox, PercentTextShownLiterally) {
  unsigned result = 99;
  const WString texts[] = {u"%s", u"100% done %d %s %n %%", u"<b>not markup</b> & %1$s"};
  for (const WString& text : texts) {
    const Seen seen = answer(nullptr, text, 1, Answer::kOk, &result);
    EXPECT_EQ(seen.text, narrow_utf8(text));
  }
}

TEST_F(MessageBox, TitleFromTheOwner) {
  unsigned result = 99;
  TitledOwner owner(u"Установка конфигурации");
  Seen seen = answer(&owner, u"?", 33554434u, Answer::kYes, &result);
  EXPECT_EQ(seen.title, "Установка конфигурации");
  EXPECT_EQ(result, 1u);

  CWnd plain;  // CWnd's own title is empty
  seen = answer(&plain, u"?", 1, Answer::kOk, &result);
  EXPECT_EQ(seen.title, "");

  seen = answer(nullptr, u"?", 1, Answer::kOk, &result);
  EXPECT_NE(seen.title, "Установка конфигурации");
}

// The buttons speak the wizard's language, not the locale's: GTK's stock
// Yes/No/OK follow the locale (German buttons under a Russian question in a
// German locale, English ones under C). Each carries its access key.
TEST_F(MessageBox, ButtonsInTheWizardsLanguageWithAccessKeys) {
  const LangIdType saved = get_resource_lang();
  const struct {
    LangIdType id;
    const char* yes;
    const char* no;
    const char* ok;
    const char* question;  // what a screen reader announces the boxes as
    const char* error;
    const char* information;
  } cases[] = {
      {kLangGerman, "_Ja", "_Nein", "_OK", "Frage", "Fehler", "Information"},
      {kLangRussian, "_Да", "_Нет", "_ОК", "Вопрос", "Ошибка", "Информация"},
      {kLangGeorgian, "_დიახ", "_არა", "_კარგი", "შეკითხვა", "შეცდომა", "ინფორმაცია"},
      {kLangVietnamese, "_Có", "_Không", "_OK", "Câu hỏi", "Lỗi", "Thông tin"},
      {kLangEnglish, "_Yes", "_No", "_OK", "Question", "Error", "Information"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(lang_table().at(c.id).code);
    set_resource_lang(c.id);
    unsigned result = 99;
    const Seen question = answer(nullptr, u"?", kMbQuestion | kMbYesNo, Answer::kNo, &result);
    EXPECT_EQ(result, kMbResultNo);
    EXPECT_EQ(question.labels, (std::map<int, std::string>{{GTK_RESPONSE_YES, c.yes}, {GTK_RESPONSE_NO, c.no}}));
    EXPECT_TRUE(question.underlined);
    // Announced in the wizard's language too: GTK's own names ("Question",
    // "Error") follow its catalogue, which some languages lack.
    EXPECT_EQ(question.accessibleName, c.question);
    EXPECT_EQ(question.role, ATK_ROLE_ALERT);
    const Seen error = answer(nullptr, u"!", kMbError | kMbOk, Answer::kOk, &result);
    EXPECT_EQ(result, kMbResultOk);
    EXPECT_EQ(error.labels, (std::map<int, std::string>{{GTK_RESPONSE_OK, c.ok}}));
    EXPECT_TRUE(error.underlined);
    EXPECT_EQ(error.accessibleName, c.error);
    EXPECT_EQ(error.role, ATK_ROLE_ALERT);
    const Seen information = answer(nullptr, u"i", kMbInformation | kMbOk, Answer::kOk, &result);
    EXPECT_EQ(information.accessibleName, c.information);
    EXPECT_EQ(information.role, ATK_ROLE_ALERT);
  }
  set_resource_lang(saved);
}

// A box of the wizard belongs to its window: transient for it and centred on
// it, not a top-level window the window manager places and frames on its own.
TEST_F(MessageBox, BoxBelongsToTheOwnersWindow) {
  gui_test::WizardWindow win;
  gtk_window_set_title(GTK_WINDOW(win.window), "Установка конфигурации");
  win.showAndWait();
  TitledOwner owner(u"Установка конфигурации", GTK_WINDOW(win.window));
  unsigned result = 99;
  Seen seen = answer(&owner, u"?", kMbQuestion | kMbYesNo, Answer::kYes, &result);
  EXPECT_EQ(result, kMbResultYes);
  EXPECT_EQ(seen.parent, GTK_WINDOW(win.window));
  EXPECT_EQ(seen.position, GTK_WIN_POS_CENTER_ON_PARENT);
  EXPECT_EQ(seen.title, "Установка конфигурации");

  // An owner without a window yet (a start refused before the wizard shows).
  TitledOwner early(u"Установка конфигурации");
  seen = answer(&early, u"?", kMbError | kMbOk, Answer::kOk, &result);
  EXPECT_EQ(seen.parent, nullptr);
  EXPECT_EQ(seen.title, "Установка конфигурации");

  // The form for a window that is no CWnd: its title with it.
  Seen forWindow;
  gui_test::driveDialogs([&forWindow] {
    GtkWidget* dialog = gui_test::findToplevel(GTK_TYPE_MESSAGE_DIALOG);
    if (dialog == nullptr) return false;
    forWindow.parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    forWindow.title = gtk_window_get_title(GTK_WINDOW(dialog));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return true;
  });
  EXPECT_EQ(messageBoxFor(GTK_WINDOW(win.window), u"!", kMbError | kMbOk), kMbResultOk);
  gui_test::stopDrivers();
  EXPECT_EQ(forWindow.parent, GTK_WINDOW(win.window));
  EXPECT_EQ(forWindow.title, "Установка конфигурации");
}

// A question with the caller's two answers: their labels and access keys,
// no Yes or No icon that would say otherwise, the second answer first and
// with the focus (Return alone takes the cautious one), and the box the
// wizard's own; closing it is no answer.
TEST_F(MessageBox, QuestionWithTheCallersTwoAnswers) {
  gui_test::WizardWindow win;
  win.showAndWait();
  TitledOwner owner(u"Installing configuration", GTK_WINDOW(win.window));
  const struct {
    Answer how;
    unsigned result;
  } cases[] = {
      {Answer::kYes, kMbResultYes},
      {Answer::kNo, kMbResultNo},
      {Answer::kEscape, kMbResultNone},
      {Answer::kClose, kMbResultNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    unsigned result = 99;
    const Seen seen = answerBox(
        [&owner] { return askBox(&owner, u"Files:\na.cfg\n100%", u"_Replace them", u"_Keep them"); }, c.how,
        &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(seen.text, "Files:\na.cfg\n100%");
    EXPECT_EQ(seen.type, GTK_MESSAGE_QUESTION);
    EXPECT_EQ(seen.labels,
              (std::map<int, std::string>{{GTK_RESPONSE_YES, "_Replace them"}, {GTK_RESPONSE_NO, "_Keep them"}}));
    EXPECT_TRUE(seen.underlined);
    EXPECT_FALSE(seen.buttonImages);
    EXPECT_EQ(seen.focused, GTK_RESPONSE_NO);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.parent, GTK_WINDOW(win.window));
    EXPECT_EQ(seen.title, "Installing configuration");
  }
}

// Run by the ctest entry with LC_ALL=C: texts and title still arrive whole.
TEST_F(MessageBox, CLocaleRussianAndGermanTextsArrive) {
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  if (ctype == nullptr || (std::strcmp(ctype, "C") != 0 && std::strcmp(ctype, "POSIX") != 0))
    GTEST_SKIP() << "runs under LC_ALL=C (ctest entry app_tests_c_locale)";
  const LangIdType saved = get_resource_lang();
  for (LangIdType id : {kLangRussian, kLangGerman}) {
    set_resource_lang(id);
    const LangInfo& info = lang_table().at(id);
    TitledOwner owner(LoadResString("IDR_MAINFRAME"));
    unsigned result = 99;
    const Seen seen =
        answer(&owner, LoadResString("IDS_ACCEPT_CANCEL"), 33554434u, Answer::kNo, &result);
    EXPECT_EQ(result, 2u);
    EXPECT_EQ(seen.text, info.strings.at("IDS_ACCEPT_CANCEL"));
    EXPECT_EQ(seen.title, info.strings.at("IDR_MAINFRAME"));
  }
  set_resource_lang(saved);
}

// A termination signal while a box waits for its answer: the box stayed
// until someone answered it, so the wizard could not end. It closes as
// unanswered once the run says it must end, also when that was so before the
// box came.
TEST_F(MessageBox, ClosesUnansweredWhenTheRunIsInterrupted) {
  for (bool already : {false, true}) {
    SCOPED_TRACE(already ? "interrupted before" : "interrupted while it waits");
    bool stop = already;
    bool shown = false;
    gui_test::driveDialogs([&stop, &shown] {
      if (gui_test::findToplevel(GTK_TYPE_MESSAGE_DIALOG) == nullptr) return false;
      shown = true;
      stop = true;  // as the signal handler's flag would be
      return true;
    });
    const unsigned result =
        messageBox(nullptr, u"Do you really want to cancel installation?", 33554434u, [&stop] { return stop; });
    gui_test::stopDrivers();
    EXPECT_EQ(result, kMbResultNone);
    EXPECT_EQ(shown, !already);
    EXPECT_EQ(gui_test::findToplevel(GTK_TYPE_MESSAGE_DIALOG), nullptr);
  }
}

}  // namespace
