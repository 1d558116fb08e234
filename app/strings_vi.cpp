// Vietnamese (vi), LangIdType 11: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Cài đặt cấu hình"},
    {"IDS_WIZARD_BACK", "< Quay lại"},
    {"IDS_WIZARD_NEXT", "Tiếp theo >"},
    {"IDS_WIZARD_FINISH", "Đồng ý"},
    {"IDS_WIZARD_CANCEL", "Hủy bỏ"},
    {"IDS_ACCEPT_CANCEL", "Bạn có thực sự muốn huỷ bỏ việc cài đặt?"},
    {"IDS_WELCOME_TITLE", "Chào mừng Bạn đến với chương trình cài đặt sản phẩm"},
    {"IDS_DEFPRODUCT", "<Sản phẩm>"},
    {"IDS_DEFPROVIDER", "<Nhà cung cấp>"},
    {"IDS_DESTINATION_PROMPT", "Hãy chỉ ra đường dẫn tới thư mục các khuôn mẫu. Chương trình cài đặt sẽ đặt các khuôn mẫu và tệp cấu hình vào thư mục được chỉ ra."},
    {"IDS_TEMPLATE_CATALOG", "Thư mục các khuôn mẫu:"},
    {"IDS_SETUP_EMPTYTARGET", "Hãy chỉ ra đường dẫn chính xác đến thư mục các khuôn mẫu."},
    {"IDS_PREPARECOPY", "Chuẩn bị để sao chép..."},
    {"IDS_PROGRESS_START", "Đang tiến hành sao chép các tệp..."},
    {"IDS_INSTALL_FINISH", "Kết thúc việc sao chép..."},
    {"IDS_INSTALL_ERROR", "Lỗi khi cài đặt"},
    {"IDS_SUCCESS_FINISH", "Cấu hình đã được cài đặt thành công."},
    {"IDS_SUCCESS_OPENDESCR", "Mở bản mô tả bộ cài đặt chính"},
    {"IDS_ERROR_FINISH", "Xảy ra lỗi trong quá trình cài đặt. Việc cài đặt đã bị ngừng lại. Thư mục các khuôn mẫu không thay đổi."},
    {"IDS_ERROR_NOSOURCE", "Không tìm thấy tệp của bộ cài đặt qrw5.efd."},
    {"IDS_ERROR_NOSPACE", "Không đủ chỗ trong thư mục Temp."},
    {"IDS_ERROR_DAMAGEDSOURCE", "Tệp của bộ cài đặt qrw5.efd bị hỏng hoặc được dành để cho chương trình cài đặt này."},
    {"IDS_ERROR_NODISPLAY", "Không có màn hình đồ họa. Hãy chạy chương trình cài đặt trên màn hình hoặc với -S để cài đặt tự động."},
    {"IDS_ERROR_NOGUI", "Không thể tải giao diện đồ họa (%s). Hãy cài đặt thư viện GTK 2 hoặc chạy chương trình cài đặt với -S để cài đặt tự động."},
    {"IDS_RECOVERED", "Lần cài đặt trước vào thư mục các khuôn mẫu %s đã bị gián đoạn. Thư mục đã được khôi phục như trước lần cài đặt đó."},
    {"IDS_ERROR_BUSY", "Một quá trình cài đặt khác vào thư mục các khuôn mẫu %s đang diễn ra. Hãy đợi cho đến khi nó kết thúc rồi chạy lại chương trình cài đặt."},
};
}  // namespace

extern const ResLanguageSource kLanguage_vi = {
    11, "vi", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
