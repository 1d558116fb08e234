// Vietnamese (vi), LangIdType 11: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
// Each entry pairs a resource key with its Vietnamese text, under the same keys the other editions
// use. Some texts hold more than one %s: IDS_PROGRESS_FILE holds three and
// IDS_ERROR_CHECKSUMMISMATCH holds two. IDS_HELP is one entry written as adjacent string literals,
// which the compiler joins into a single text whose lines break at each embedded \n. An escaped \"
// puts a quote mark into a text. The unnamed namespace keeps this array local to the file, so the
// kPairs of strings_uk.cpp does not clash with it.
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Cài đặt cấu hình"},
    {"IDS_WIZARD_BACK", "< _Quay lại"},
    {"IDS_WIZARD_NEXT", "_Tiếp theo >"},
    {"IDS_WIZARD_FINISH", "_Đồng ý"},
    {"IDS_WIZARD_CANCEL", "_Hủy bỏ"},
    {"IDS_ACCEPT_CANCEL", "Bạn có thực sự muốn huỷ bỏ việc cài đặt?"},
    {"IDS_WELCOME_TITLE", "Chào mừng Bạn đến với chương trình cài đặt sản phẩm"},
    {"IDS_DEFPRODUCT", "<Sản phẩm>"},
    {"IDS_DEFPROVIDER", "<Nhà cung cấp>"},
    {"IDS_DESTINATION_PROMPT", "Hãy chỉ ra đường dẫn tới thư mục các khuôn mẫu. Chương trình cài đặt sẽ đặt các khuôn mẫu và tệp cấu hình vào thư mục được chỉ ra."},
    {"IDS_TEMPLATE_CATALOG", "Thư _mục các khuôn mẫu:"},
    {"IDS_SETUP_EMPTYTARGET", "Đường dẫn đến thư mục các khuôn mẫu đang để trống. Hãy nhập đường dẫn đầy đủ của một thư mục, bắt đầu bằng \"/\", hoặc bằng \"~/\" cho thư mục nhà của Bạn."},
    {"IDS_PREPARECOPY", "Chuẩn bị để sao chép..."},
    {"IDS_PROGRESS_START", "Đang tiến hành sao chép các tệp..."},
    {"IDS_INSTALL_FINISH", "Kết thúc việc sao chép..."},
    {"IDS_INSTALL_ERROR", "Lỗi khi cài đặt"},
    {"IDS_SUCCESS_FINISH", "Cấu hình đã được cài đặt thành công."},
    {"IDS_SUCCESS_OPENDESCR", "_Mở bản mô tả bộ cài đặt chính"},
    {"IDS_ERROR_FINISH", "Việc cài đặt không thành công. Thư mục các khuôn mẫu vẫn như trước khi cài đặt."},
    {"IDS_ERROR_FINISH_PARTLY", "Việc cài đặt không thành công. Không thể đặt lại tất cả các tệp: các tệp còn lại được giữ trong thư mục %s."},
    {"IDS_ERROR_NOSOURCE", "Không tìm thấy tệp của bộ cài đặt qrw5.efd."},
    {"IDS_ERROR_NOSPACE", "Không đủ chỗ trong thư mục Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Tệp của bộ cài đặt qrw5.efd bị hỏng hoặc được dành để cho chương trình cài đặt này."},
    {"IDS_ERROR_NOCHECKSUM", "Không tìm thấy tệp tổng kiểm tra %s, mà --require-checksum yêu cầu phải có: không có gì được cài đặt."},
    {"IDS_ERROR_CHECKSUMMISMATCH", "Bộ cài đặt %s không khớp với tệp tổng kiểm tra %s của nó: bộ cài đặt đã bị thay đổi hoặc hư hỏng sau khi tổng kiểm tra được tạo, hoặc tệp tổng kiểm tra thuộc về bộ cài đặt khác hay không chứa tổng kiểm tra. Không có gì được cài đặt."},
    {"IDS_ERROR_NODISPLAY", "Không có màn hình đồ họa. Hãy chạy chương trình cài đặt trên màn hình hoặc với -S để cài đặt tự động."},
    {"IDS_ERROR_NOGUI", "Không thể tải giao diện đồ họa (%s). Hãy cài đặt thư viện GTK 2 hoặc chạy chương trình cài đặt với -S để cài đặt tự động."},
    {"IDS_ERROR_NOMODULE", "Không thể tải giao diện đồ họa: không tìm thấy mô-đun %s của nó (đã tìm trong: %s). Hãy sao chép mô-đun cùng với chương trình cài đặt hoặc chạy chương trình cài đặt với -S để cài đặt tự động."},
    {"IDS_ERROR_BADARG", "Đối số không xác định \"%s\": không có gì được cài đặt. Hãy chạy qrw5-setup --help để xem các tùy chọn."},
    {"IDS_ERROR_RELATIVETARGET", "Thư mục các khuôn mẫu phải là đường dẫn đầy đủ, bắt đầu bằng \"/\", hoặc bằng \"~/\" cho thư mục nhà của Bạn."},
    {"IDS_ERROR_BADHOME", "Không thể sử dụng thư mục nhà \"%s\": không tìm thấy thư mục này hoặc tên của nó không hợp lệ trong bảng mã ký tự của locale. Không có gì được cài đặt. Hãy chạy chương trình cài đặt trong một locale có bảng mã phù hợp với tên tệp (ví dụ: locale UTF-8)."},
    {"IDS_ERROR_BADFOLDER", "Không thể sử dụng thư mục \"%s\": tên của nó không hợp lệ trong bảng mã ký tự của locale. Hãy chọn thư mục khác."},
    {"IDS_BUTTON_YES", "_Có"},
    {"IDS_BUTTON_NO", "_Không"},
    {"IDS_BUTTON_OK", "_OK"},
    {"IDS_HELP",
     "Cài đặt các khuôn mẫu cấu hình của bộ cài đặt qrw5.efd, nằm cạnh chương trình\n"
     "này (hoặc trong thư mục làm việc nếu đối số đầu tiên là \"usecwd\"), vào\n"
     "thư mục các khuôn mẫu.\n"
     "\n"
     "  usecwd         tìm qrw5.efd trong thư mục làm việc\n"
     "  --kit TỆP      cài đặt bộ cài đặt TỆP thay cho qrw5.efd (đường dẫn tương\n"
     "                 đối tính từ thư mục làm việc), kiểm tra theo TỆP.sha256\n"
     "                 bên cạnh nó; -n và --verify cũng đọc nó\n"
     "  -S             cài đặt tự động: cài đặt vào thư mục được đề xuất mà không\n"
     "                 hỏi; khi không có màn hình, việc cài đặt chạy không có\n"
     "                 cửa sổ nào và báo cáo ra luồng lỗi chuẩn\n"
     "  --unattended   dành cho script và nhiều máy: cài đặt như -S nhưng không bao\n"
     "                 giờ mở cửa sổ hay chờ ai, dù có màn hình hay không\n"
     "  -DDIR, -D DIR  cài đặt vào DIR thay cho thư mục được đề xuất: đường dẫn\n"
     "                 đầy đủ hoặc đường dẫn bắt đầu bằng ~/\n"
     "  -LCODE         ngôn ngữ giao diện: ru uk en lv lt bg de ro ka kk vi tr (nếu\n"
     "                 không có thì lấy theo locale, sau cùng là tiếng Anh)\n"
     "  --mode QUYỀN   quyền truy cập của các tệp được tạo mới (hệ bát phân, ví dụ\n"
     "                 0644: mọi người đều đọc được), thay cho 0660 trừ umask; tệp\n"
     "                 được thay thế giữ nguyên quyền của nó\n"
     "  --require-checksum\n"
     "                 từ chối bộ cài đặt không có tệp tổng kiểm tra qrw5.efd.sha256\n"
     "                 (bộ cài đặt có tệp này luôn được kiểm tra)\n"
     "  -h, --help     hiển thị văn bản này\n"
     "  -V, --version  hiển thị phiên bản của chương trình\n"
     "  -n, --dry-run  hiển thị việc cài đặt sẽ làm gì, mỗi tệp một dòng (copy,\n"
     "                 replace hoặc keep, số byte, tên), không thay đổi gì; không\n"
     "                 bao giờ mở cửa sổ\n"
     "  --json         khi kết thúc, in một đối tượng JSON ra đầu ra chuẩn: trạng\n"
     "                 thái, kết quả, thư mục, số lượng, thời gian và lý do lỗi\n"
     "  --log TỆP      ghi nhật ký của lần chạy (mỗi tệp một dòng) vào cả TỆP\n"
     "  --keep-changed giữ lại các mẫu bạn đã sửa kể từ lần chạy trước thay vì\n"
     "                 thay chúng bằng mẫu trong bộ\n"
     "  --verify       so sánh thư mục các khuôn mẫu với bản ghi cài đặt và bộ\n"
     "                 cài đặt, mỗi tệp một dòng (ok, changed, outdated, removed,\n"
     "                 foreign, missing, unreadable), không thay đổi gì; trạng\n"
     "                 thái 0 khi mọi tệp đều ổn, nếu không thì 1; 2 khi không có\n"
     "                 gì để so sánh\n"
     "  --history      liệt kê các thế hệ được giữ lại của thư mục các khuôn mẫu,\n"
     "                 mỗi thế hệ một dòng (số, ngày, cái gì tạo ra nó, các tệp\n"
     "                 được giữ)\n"
     "  --undo[=N]     đưa thư mục các khuôn mẫu về như trước lần cài đặt cuối\n"
     "                 cùng (hoặc trước thế hệ N); các tệp bạn đã sửa từ đó vẫn\n"
     "                 giữ nguyên; một lần hoàn tác cũng có thể được hoàn tác\n"
     "  --restore TỆP  lấy lại TỆP từ thế hệ mới nhất có giữ một phiên bản của nó\n"
     "                 (của bạn, hoặc của bộ cài đặt khi bạn đã giữ bản của mình)\n"
     "  --keep-history N\n"
     "                 giữ N thế hệ gần nhất (mặc định 10, tối đa 256 MiB); 0 là\n"
     "                 không giữ thế hệ nào\n"
     "\n"
     "Mỗi tùy chọn là một đối số trọn vẹn. -S và -L cũng có thể viết với '/' và\n"
     "bằng chữ thường (/S, /s, -s, /Lde, -lde); -d tương đương -D. Không có -S thì\n"
     "cần có màn hình. Bất kỳ đối số nào khác (chỉ một đường dẫn, -Sn, mã ngôn ngữ\n"
     "không xác định) cũng như -D hoặc -L thứ hai đều dừng chương trình với trạng\n"
     "thái 2 trước khi cài đặt bất cứ thứ gì.\n"
     "\n"
     "Trạng thái thoát:\n"
     "  0  đã cài đặt\n"
     "  1  cài đặt thất bại; thư mục các khuôn mẫu đã được khôi phục\n"
     "  2  không thể bắt đầu: thiếu hoặc hỏng bộ cài đặt, không đủ chỗ, không có\n"
     "     thư mục các khuôn mẫu hoặc không phải đường dẫn đầy đủ, đối số không\n"
     "     xác định, hoặc không có màn hình\n"
     "  3  bị hủy bởi người dùng hoặc bởi SIGINT, SIGTERM hoặc SIGHUP; thư mục các\n"
     "     khuôn mẫu đã được khôi phục"},
    {"IDS_CANCELLED_FINISH", "Việc cài đặt đã bị huỷ bỏ. Thư mục các khuôn mẫu vẫn như trước khi cài đặt."},
    {"IDS_CANCELLED_FINISH_PARTLY", "Việc cài đặt đã bị huỷ bỏ. Không thể đặt lại tất cả các tệp: các tệp còn lại được giữ trong thư mục %s."},
    {"IDS_ERROR_NOTRECORDED", "Thư mục các khuôn mẫu chưa được ghi vào tệp %s: %s."},
    {"IDS_ERROR_NOLOG", "Không thể ghi nhật ký của lần cài đặt này vào %s: %s."},
    {"IDS_SPACE_SIZES", "Cần %s, còn trống %s."},
    {"IDS_RECOVERED", "Lần cài đặt trước vào thư mục các khuôn mẫu %s đã bị gián đoạn. Thư mục đã được khôi phục như trước lần cài đặt đó."},
    {"IDS_ERROR_BUSY", "Một quá trình cài đặt khác vào thư mục các khuôn mẫu %s đang diễn ra. Hãy đợi cho đến khi nó kết thúc rồi chạy lại chương trình cài đặt."},
    {"IDS_ERROR_NOTAFILE", "không phải là tệp thông thường"},
    {"IDS_SUMMARY", "Số tệp đã sao chép: %s, đã thay thế: %s, đã cập nhật sẵn: %s."},
    {"IDS_RECOVERED_PARTLY", "Lần cài đặt trước vào thư mục các khuôn mẫu %s đã bị gián đoạn. Không thể đặt lại tất cả các tệp: các tệp còn lại được giữ trong thư mục %s."},
    {"IDS_RECOVERY_NOTREACHED", "Được giữ nguyên, vì một thư mục trên đường dẫn tới chúng là liên kết tượng trưng hoặc không thể truy cập: %s."},
    {"IDS_JOURNAL_LEFT", "Bản ghi của một lần cài đặt bị gián đoạn, %s, được giữ nguyên: %s."},
    {"IDS_DOUBT_OLDER", "một phiên bản trước của chương trình cài đặt đã ghi nó, và các tệp do phiên bản đó giữ lại có thể nằm trong thư mục này"},
    {"IDS_DOUBT_NOTOWNED", "nó thuộc về người dùng khác"},
    {"IDS_DOUBT_OPEN", "những người dùng khác có thể đọc hoặc thay đổi nó"},
    {"IDS_DOUBT_LINK", "nó là liên kết tượng trưng"},
    {"IDS_DOUBT_UNREGISTERED", "không có lần cài đặt nào của Bạn đã ghi nhận nó"},
    {"IDS_DOUBT_SECRET", "nó không khớp với lần cài đặt đã ghi nhận nó"},
    {"IDS_DOUBT_DAMAGED", "nó bị hỏng hoặc chỉ tới các tệp nằm ngoài thư mục các khuôn mẫu"},
    {"IDS_DOUBT_MOVED", "thư mục các khuôn mẫu không còn là thư mục nơi nó được tạo ra"},
    {"IDS_ERROR_STATEDIR", "Không thể sử dụng thư mục %s, nơi chương trình cài đặt theo dõi các lần cài đặt đang diễn ra: %s. Hãy biến nó thành thư mục của riêng Bạn mà chỉ Bạn mới có thể ghi vào, rồi chạy lại chương trình cài đặt."},
    {"IDS_STATE_NOTDIR", "không phải là thư mục"},
    {"IDS_STATE_OPEN", "những người dùng khác có thể ghi vào đó"},
    {"IDS_RECOVERY_PENDING", "Lần cài đặt bị gián đoạn vào thư mục các khuôn mẫu %s sẽ được hoàn tác trước; kế hoạch hiển thị thư mục ở trạng thái sau khi việc hoàn tác đó xong."},
    {"IDS_ERROR_LINKLEVEL", "một liên kết tượng trưng nằm ở chỗ cần có thư mục, và việc cài đặt không ghi thông qua liên kết"},
    {"IDS_PROGRESS_PERCENT", "%s%"},
    {"IDS_SUCCESS_COUNTS", "Các khuôn mẫu nằm trong thư mục %s.\nSố tệp đã sao chép: %s. Đã cập nhật sẵn: %s."},
    {"IDS_SUCCESS_UPTODATE", "Các khuôn mẫu trong thư mục %s đã được cập nhật sẵn (%s tệp): không có gì được sao chép."},
    {"IDS_ERROR_NOVIEWER", "Không thể mở bản mô tả %s: không tìm thấy chương trình mở tài liệu (xdg-open). Hãy mở tệp bằng một chương trình phù hợp."},
    {"IDS_VERIFY_NOTARGET", "Không thể đọc thư mục các khuôn mẫu %s: %s."},
    {"IDS_VERIFY_NORECORD", "Không có bản ghi cài đặt cho thư mục các khuôn mẫu %s: các tệp chỉ được so sánh với bộ cài đặt."},
    {"IDS_VERIFY_DAMAGEDRECORD", "Bản ghi cài đặt của thư mục các khuôn mẫu %s bị hỏng và không được sử dụng."},
    {"IDS_VERIFY_NEWERRECORD", "Bản ghi cài đặt của thư mục các khuôn mẫu %s do một phiên bản mới hơn của chương trình cài đặt ghi ra và không được sử dụng."},
    {"IDS_VERIFY_BADKIT", "Không thể đọc bộ cài đặt %s hoặc bộ cài đặt bị hỏng, nên nó không được sử dụng."},
    {"IDS_VERIFY_NOTHING", "Không thể kiểm tra thư mục các khuôn mẫu %s: không có bản ghi cài đặt nào dùng được, cũng không có bộ cài đặt nào để so sánh."},
    {"IDS_ERROR_VERIFYDRYRUN", "Không thể dùng --verify và --dry-run cùng nhau: không có gì được thực hiện."},
    {"IDS_ERROR_TWOMODES", "Không thể dùng %s và %s cùng nhau: không có gì được thực hiện."},
    {"IDS_CHANGED_REPLACED", "%s khuôn mẫu mà Bạn đã sửa đã bị thay thế; các phiên bản của Bạn vẫn được giữ: qrw5-setup --undo sẽ khôi phục chúng."},
    {"IDS_CHANGED_KEPT", "%s khuôn mẫu mà Bạn đã sửa được giữ nguyên; các phiên bản của bộ cài đặt được giữ trong lịch sử: qrw5-setup --restore FILE sẽ đưa một phiên bản vào."},
    {"IDS_HISTORY_DROPPED", "Đã xóa %s thế hệ cũ hơn của lịch sử."},
    {"IDS_HISTORY_NONE", "Thư mục các khuôn mẫu %s không có lịch sử."},
    {"IDS_UNDO_DONE", "Thế hệ %s của thư mục các khuôn mẫu %s đã được hoàn tác: đã đặt lại %s tệp, đã xóa %s tệp."},
    {"IDS_UNDO_LEFT", "Được giữ nguyên, vì chúng đã bị thay đổi sau lần cài đặt đó: %s."},
    {"IDS_UNDO_NOTHING", "Trong lịch sử của thư mục các khuôn mẫu %s không còn gì để hoàn tác."},
    {"IDS_UNDO_NOTSTANDING", "Thế hệ %s của thư mục các khuôn mẫu %s không tồn tại hoặc đã được hoàn tác rồi."},
    {"IDS_RESTORE_DONE", "%s đã được khôi phục từ thế hệ %s."},
    {"IDS_RESTORE_NOTKEPT", "Không có thế hệ nào trong lịch sử của thư mục các khuôn mẫu %s chứa %s."},
    {"IDS_RESTORE_BADPATH", "%s không phải là tệp nằm trong thư mục các khuôn mẫu %s."},
    {"IDS_HISTORY_FAILED", "Không thể thay đổi thư mục các khuôn mẫu %s: %s. Thư mục vẫn như trước."},
    {"IDS_CHANGED_QUESTION", "Bạn đã thay đổi các khuôn mẫu này kể từ lần cài đặt trước, và bộ cài đặt có phiên bản mới hơn của chúng:\n\n%s\n\nThay thế chúng bằng phiên bản của bộ cài đặt, hay giữ nguyên phiên bản của bạn?"},
    {"IDS_CHANGED_REPLACE", "_Thay thế, giữ lại phiên bản của tôi"},
    {"IDS_CHANGED_KEEP", "_Giữ phiên bản của tôi"},
    {"IDS_CHANGED_MORE", "và %s tệp khác"},
    {"IDS_BROWSE", "_Duyệt…"},
    {"IDS_BROWSE_TIP", "Chọn thư mục các khuôn mẫu trong cửa sổ thư mục"},
    {"IDS_BOX_ERROR", "Lỗi"},
    {"IDS_BOX_QUESTION", "Câu hỏi"},
    {"IDS_BOX_MESSAGE", "Thông báo"},
    {"IDS_BUTTON_OPEN", "_Mở"},
    {"IDS_MENU_CUT", "_Cắt"},
    {"IDS_MENU_COPY", "_Sao chép"},
    {"IDS_MENU_PASTE", "_Dán"},
    {"IDS_MENU_DELETE", "_Xóa"},
    {"IDS_MENU_SELECTALL", "Chọn _tất cả"},
    {"IDS_MENU_INPUTMETHODS", "_Phương thức nhập"},
    {"IDS_MENU_UNICODE", "Chèn ký tự điều khiển _Unicode"},
    {"IDS_PROGRESS_FILE", "Tệp %s trên tổng số %s: %s"},
    {"IDS_PROGRESS_TARGET", "Đang cài đặt vào thư mục các khuôn mẫu %s..."},
    {"IDS_ERROR_VIEWERFAILED", "Không thể mở bản mô tả %s: chương trình mở tài liệu (xdg-open) đã kết thúc với mã %s. Hãy mở tệp bằng một chương trình phù hợp."},
    {"IDS_USAGE", "Cách dùng: qrw5-setup [usecwd] [--kit TỆP] [-S | --unattended] [-D DIR] [-LCODE] [--mode QUYỀN] [-n] [--verify] [--json] [--require-checksum] [--log TỆP] [--keep-changed] [--history] [--undo[=N]] [--restore TỆP] [--keep-history N] [--help] [--version]"},
    {"IDS_BOX_INFORMATION", "Thông tin"},
    {"IDS_ROLLING_BACK", "Đang hoàn tác các thay đổi..."},
    {"IDS_ERROR_TARGETUNUSABLE", "Không thể dùng thư mục %s: %s. Hãy chọn thư mục khác."},
    {"IDS_TARGET_WAITING", "Đang chờ một lần cài đặt khác vào %s kết thúc..."},
    {"IDS_TARGET_INUSE", "Thư mục %s đang được một lần cài đặt khác sử dụng. Hãy chờ đến khi nó kết thúc, hoặc chọn thư mục khác."},
};
}  // namespace

// extern gives this const descriptor the external linkage that a namespace-scope const lacks by
// default, so other files can name it. Its code "vi" is one of the codes the help text lists for
// -L. The element count is the array's size in bytes over the size of one pair, so adding or
// removing an entry keeps it right without editing this line.
extern const ResLanguageSource kLanguage_vi = {
    11, "vi", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
