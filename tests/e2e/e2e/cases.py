"""The one list of cases, in the order they run: wizard_e2e.py --list prints
its names, and CMake registers one test for each."""

from .cases_answers import case_json_answers
from .cases_faults import (case_case_insensitive, case_fifo, case_full_target, case_link_race,
                           case_locked_target, case_planted_journal, case_power_cut,
                           case_second_run, case_starter_too_large)
from .cases_headless import (case_arguments, case_gui_missing, case_headless, case_headless_failure,
                             case_headless_kit, case_headless_progress, case_headless_same_tree,
                             case_headless_signal, case_headless_target, case_no_display)
from .cases_kits import (case_damaged_kit, case_fifo_kit, case_huge_text, case_kit_bomb,
                         case_kit_checksum, case_missing_kit, case_no_space, case_stream_kit)
from .cases_locale import (case_astral_names, case_c_locale_home, case_c_locale_kit, case_dialogs,
                           case_language, case_latin1_proposed)
from .cases_history import (case_history, case_history_other_file_systems, case_history_undo,
                            case_undo_kill_sweep)
from .cases_machine import case_machine
from .cases_sweeps import (case_kill_sweep, case_signal_each_page, case_signal_pages,
                           case_signal_sweep)
from .cases_verify import case_verify
from .cases_wizard import (case_back_discards_edit, case_cancel_install, case_changed_question,
                           case_clickthrough, case_command_line, case_empty_path, case_escape,
                           case_failure_interactive, case_gui_signal, case_hostile_paths,
                           case_keyboard, case_progress_bytes, case_silent, case_silent_failure,
                           case_target_option)


CASES = [
    ("clickthrough", case_clickthrough),
    ("back_discards_edit", case_back_discards_edit),
    ("empty_path", case_empty_path),
    ("escape", case_escape),
    ("cancel_install", case_cancel_install),
    ("progress_bytes", case_progress_bytes),
    ("keyboard", case_keyboard),
    ("silent", case_silent),
    ("silent_failure", case_silent_failure),
    ("failure_interactive", case_failure_interactive),
    ("damaged_kit", case_damaged_kit),
    ("missing_kit", case_missing_kit),
    ("kit_checksum", case_kit_checksum),
    ("no_space", case_no_space),
    ("command_line", case_command_line),
    ("language", case_language),
    ("dialogs", case_dialogs),
    ("hostile_paths", case_hostile_paths),
    ("headless", case_headless),
    ("headless_target", case_headless_target),
    ("arguments", case_arguments),
    ("headless_failure", case_headless_failure),
    ("headless_kit", case_headless_kit),
    ("headless_signal", case_headless_signal),
    ("headless_progress", case_headless_progress),
    ("headless_same_tree", case_headless_same_tree),
    ("no_display", case_no_display),
    ("target_option", case_target_option),
    ("changed_question", case_changed_question),
    ("gui_signal", case_gui_signal),
    ("gui_missing", case_gui_missing),
    ("fifo_kit", case_fifo_kit),
    ("kit_bomb", case_kit_bomb),
    ("stream_kit", case_stream_kit),
    ("huge_text", case_huge_text),
    ("starter_too_large", case_starter_too_large),
    ("signal_pages", case_signal_pages),
    ("latin1_proposed", case_latin1_proposed),
    ("c_locale_home", case_c_locale_home),
    ("c_locale_kit", case_c_locale_kit),
    ("astral_names", case_astral_names),
    ("kill_sweep", case_kill_sweep),
    ("kill_sweep_stream", lambda suite: case_kill_sweep(suite, checked=True)),
    ("full_target", case_full_target),
    ("locked_target", case_locked_target),
    ("case_insensitive", case_case_insensitive),
    ("fifo", case_fifo),
    ("second_run", case_second_run),
    ("signal_each_page", case_signal_each_page),
    ("link_race", case_link_race),
    ("planted_journal", case_planted_journal),
    ("power_cut", case_power_cut),
    ("signal_sweep", case_signal_sweep),
    ("machine", case_machine),
    ("json_answers", case_json_answers),
    ("verify", case_verify),
    ("history", case_history),
    ("history_undo", case_history_undo),
    ("history_other_file_systems", case_history_other_file_systems),
    ("undo_kill_sweep", case_undo_kill_sweep),
]
