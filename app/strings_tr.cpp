// Turkish (tr), LangIdType 12: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Konfigürasyon yüklenmesi"},
    {"IDS_WIZARD_BACK", "< Geri"},
    {"IDS_WIZARD_NEXT", "İleri >"},
    {"IDS_WIZARD_FINISH", "Tamam"},
    {"IDS_WIZARD_CANCEL", "İptal"},
    {"IDS_ACCEPT_CANCEL", "Yüklemeyi iptal etmek istediğinizden emin misiniz?"},
    {"IDS_WELCOME_TITLE", "Ürün yükleme programına hoş geldiniz"},
    {"IDS_DEFPRODUCT", "<Ürün>"},
    {"IDS_DEFPROVIDER", "<Tedarikçi>"},
    {"IDS_DESTINATION_PROMPT", "Şablon klasörüne yolu belirtin. Yükleme programı şablonları ve konfigürasyon dosyalarını belirtilen klasöre yükleyecek."},
    {"IDS_TEMPLATE_CATALOG", "Şablon klasörü:"},
    {"IDS_SETUP_EMPTYTARGET", "Şablon klasörüne geçerli yolu belirleyin."},
    {"IDS_PREPARECOPY", "Kopyalamak için hazırlık..."},
    {"IDS_PROGRESS_START", "Dosya kopyalaması gerçekleşiyor..."},
    {"IDS_INSTALL_FINISH", "Kopyalama sonlandırılması..."},
    {"IDS_INSTALL_ERROR", "Yükleme sırasında hata oluştu"},
    {"IDS_SUCCESS_FINISH", "Konfigürasyon başarılı yüklendi."},
    {"IDS_SUCCESS_OPENDESCR", "Dağıtım açıklamasını aç"},
    {"IDS_ERROR_FINISH", "Yükleme sırasında hata oluştu. Yükleme kesildi. Şablon klasörü değiştirilmedi."},
    {"IDS_ERROR_NOSOURCE", "qrw5.efd yükleme takımının dosyası bulunmadı."},
    {"IDS_ERROR_NOSPACE", "Temp klasöründa HD yeri yeterince değil."},
    {"IDS_ERROR_DAMAGEDSOURCE", "qrw5.efd yükleme takımının dosyası bozuk veya bu yükleme programı için uygun değil."},
    {"IDS_ERROR_NODISPLAY", "Grafik ekran kullanılamıyor. Yükleme programını bir ekranda veya otomatik yükleme için -S ile çalıştırın."},
    {"IDS_ERROR_NOGUI", "Grafik arayüz yüklenemiyor (%s). GTK 2 kitaplıklarını yükleyin veya yükleme programını otomatik yükleme için -S ile çalıştırın."},
    {"IDS_RECOVERED", "Şablon klasörü %s içine yapılan önceki bir yükleme yarıda kesilmiş. Klasör, o yüklemeden önceki durumuna geri getirildi."},
    {"IDS_ERROR_BUSY", "Şablon klasörü %s içine başka bir yükleme sürüyor. Bitmesini bekleyin ve yükleme programını yeniden başlatın."},
};
}  // namespace

extern const ResLanguageSource kLanguage_tr = {
    12, "tr", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
