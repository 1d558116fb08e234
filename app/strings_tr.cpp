// Turkish (tr), LangIdType 12: every text of the wizard, UTF-8. The texts are
// fixed wording shared with the other language editions: change none by hand
// without changing it everywhere it is documented.
#include "app/string_tables.h"

namespace qrw5_res {

namespace {
// Maps each resource key to its Turkish text, with the same 111 keys in the same order as the
// Romanian table. Placeholder order follows sense, not Turkish word order: IDS_RESTORE_DONE still
// takes the file first and the generation second, in "%s, %s numaralı nesilden". IDS_DOUBT_*,
// IDS_STATE_*, IDS_ERROR_NOTAFILE and IDS_ERROR_LINKLEVEL are lower-case clauses with no closing
// full stop, and they are kept that way in both editions. Option names, the per-file words in
// IDS_HELP (copy, replace, keep, ok, changed and the rest) and FILE in IDS_CHANGED_KEPT stay in
// English, as in Romanian.
const ResStringPair kPairs[] = {
    {"IDR_MAINFRAME", "Konfigürasyon yüklenmesi"},
    {"IDS_WIZARD_BACK", "< _Geri"},
    {"IDS_WIZARD_NEXT", "İ_leri >"},
    {"IDS_WIZARD_FINISH", "_Tamam"},
    {"IDS_WIZARD_CANCEL", "İ_ptal"},
    {"IDS_ACCEPT_CANCEL", "Yüklemeyi iptal etmek istediğinizden emin misiniz?"},
    {"IDS_WELCOME_TITLE", "Ürün yükleme programına hoş geldiniz"},
    {"IDS_DEFPRODUCT", "<Ürün>"},
    {"IDS_DEFPROVIDER", "<Tedarikçi>"},
    {"IDS_DESTINATION_PROMPT", "Şablon klasörüne yolu belirtin. Yükleme programı şablonları ve konfigürasyon dosyalarını belirtilen klasöre yükleyecek."},
    {"IDS_TEMPLATE_CATALOG", "_Şablon klasörü:"},
    {"IDS_SETUP_EMPTYTARGET", "Şablon klasörünün yolu boş. \"/\" ile veya ev klasörünüz için \"~/\" ile başlayan tam bir klasör yolu girin."},
    {"IDS_PREPARECOPY", "Kopyalamak için hazırlık..."},
    {"IDS_PROGRESS_START", "Dosya kopyalaması gerçekleşiyor..."},
    {"IDS_INSTALL_FINISH", "Kopyalama sonlandırılması..."},
    {"IDS_INSTALL_ERROR", "Yükleme sırasında hata oluştu"},
    {"IDS_SUCCESS_FINISH", "Konfigürasyon başarılı yüklendi."},
    {"IDS_SUCCESS_OPENDESCR", "Dağıtım _açıklamasını aç"},
    {"IDS_ERROR_FINISH", "Yükleme başarısız oldu. Şablon klasörü yüklemeden önceki haline döndü."},
    {"IDS_ERROR_FINISH_PARTLY", "Yükleme başarısız oldu. Tüm dosyalar geri konulamadı: geri konulamayanlar %s klasöründe saklanıyor."},
    {"IDS_ERROR_NOSOURCE", "qrw5.efd yükleme takımının dosyası bulunmadı."},
    {"IDS_ERROR_NOSPACE", "Temp klasöründa HD yeri yeterince değil."},
    {"IDS_ERROR_DAMAGEDSOURCE", "qrw5.efd yükleme takımının dosyası bozuk veya bu yükleme programı için uygun değil."},
    {"IDS_ERROR_NOCHECKSUM", "Sağlama toplamı dosyası %s bulunamadı ve --require-checksum bunu gerektiriyor: hiçbir şey yüklenmedi."},
    {"IDS_ERROR_CHECKSUMMISMATCH", "Yükleme takımı %s, sağlama toplamı dosyası %s ile eşleşmiyor: takım, sağlama toplamı oluşturulduktan sonra değiştirilmiş veya bozulmuş ya da sağlama toplamı dosyası başka bir takıma ait veya sağlama toplamı içermiyor. Hiçbir şey yüklenmedi."},
    {"IDS_ERROR_NODISPLAY", "Grafik ekran kullanılamıyor. Yükleme programını bir ekranda veya otomatik yükleme için -S ile çalıştırın."},
    {"IDS_ERROR_NOGUI", "Grafik arayüz yüklenemiyor (%s). GTK 2 kitaplıklarını yükleyin veya yükleme programını otomatik yükleme için -S ile çalıştırın."},
    {"IDS_ERROR_NOMODULE", "Grafik arayüz yüklenemiyor: %s modülü bulunamadı (bakılan dizinler: %s). Modülü yükleme programıyla birlikte kopyalayın veya yükleme programını otomatik yükleme için -S ile çalıştırın."},
    {"IDS_ERROR_BADARG", "Bilinmeyen argüman \"%s\": hiçbir şey yüklenmedi. Seçenekleri görmek için qrw5-setup --help komutunu çalıştırın."},
    {"IDS_ERROR_RELATIVETARGET", "Şablon klasörü, \"/\" ile veya ev klasörünüz için \"~/\" ile başlayan tam bir yol olmalıdır."},
    {"IDS_ERROR_BADHOME", "\"%s\" ev klasörü kullanılamıyor: bulunamadı veya adı yerel ayarın karakter kodlamasında geçerli değil. Hiçbir şey yüklenmedi. Yükleme programını, kodlaması dosya adlarıyla uyumlu bir yerel ayarda başlatın (örneğin bir UTF-8 yerel ayarı)."},
    {"IDS_ERROR_BADFOLDER", "\"%s\" klasörü kullanılamıyor: adı yerel ayarın karakter kodlamasında geçerli değil. Başka bir klasör seçin."},
    {"IDS_BUTTON_YES", "_Evet"},
    {"IDS_BUTTON_NO", "_Hayır"},
    {"IDS_BUTTON_OK", "_Tamam"},
    {"IDS_HELP",
     "Bu programın yanında (veya ilk argüman \"usecwd\" ise çalışma klasöründe)\n"
     "bulunan qrw5.efd yükleme takımının konfigürasyon şablonlarını bir şablon\n"
     "klasörüne yükler.\n"
     "\n"
     "  usecwd         qrw5.efd dosyasını çalışma klasöründe ara\n"
     "  --kit YOL      qrw5.efd yerine YOL yükleme takımını yükle (göreli yol\n"
     "                 çalışma klasöründen alınır), yanındaki YOL.sha256 ile\n"
     "                 denetlenir; -n ve --verify de onu okur\n"
     "  -S             otomatik yükleme: sormadan önerilen klasöre yükle; ekran\n"
     "                 yoksa yükleme hiçbir pencere açmadan çalışır ve standart\n"
     "                 hata çıktısına bildirir\n"
     "  --unattended   betikler ve makine filoları için: -S gibi yükle, ama ekran\n"
     "                 olsa da asla pencere açma ve kimseyi bekleme\n"
     "  -DDIR, -D DIR  önerilen klasör yerine DIR klasörüne yükle: tam bir yol veya\n"
     "                 ~/ ile başlayan bir yol\n"
     "  -LCODE         arayüz dili: ru uk en lv lt bg de ro ka kk vi tr (aksi halde\n"
     "                 yerel ayarlardan alınır, o da yoksa İngilizce)\n"
     "  --mode İZİNLER yeni oluşturulan dosyaların erişim izinleri (sekizli, örn.\n"
     "                 0644: herkes okuyabilir), umask düşülmüş 0660 yerine;\n"
     "                 değiştirilen bir dosya kendi izinlerini korur\n"
     "  --require-checksum\n"
     "                 sağlama toplamı dosyası qrw5.efd.sha256 olmayan takımı reddet\n"
     "                 (bu dosyası olan takım her zaman denetlenir)\n"
     "  -h, --help     bu metni göster\n"
     "  -V, --version  programın sürümünü göster\n"
     "  -n, --dry-run  yüklemenin ne yapacağını dosya başına bir satırla göster\n"
     "                 (copy, replace veya keep, baytlar, ad), hiçbir şeyi\n"
     "                 değiştirme; pencere açmaz\n"
     "  --json         sonunda standart çıktıya tek bir JSON nesnesi: durum, sonuç,\n"
     "                 klasör, sayaçlar, süre ve bir hatanın nedeni\n"
     "  --log DOSYA    çalıştırmanın günlüğünü (her dosya için bir satır)\n"
     "                 DOSYA'ya da yaz\n"
     "  --keep-changed son çalıştırmadan beri değiştirdiğiniz şablonları, paketteki\n"
     "                 şablonlarla değiştirmek yerine koru\n"
     "  --verify       şablon klasörünü yükleme kaydı ve yükleme takımıyla\n"
     "                 karşılaştırır, her dosya için bir satır (ok, changed,\n"
     "                 outdated, removed, foreign, missing, unreadable), hiçbir\n"
     "                 şeyi değiştirmez; tüm dosyalar yolundaysa durum 0, değilse\n"
     "                 1; karşılaştırılacak bir şey yoksa 2\n"
     "  --history      şablon klasörünün saklanan nesillerini listele: her biri\n"
     "                 için bir satır (numara, tarih, neyin oluşturduğu, saklanan\n"
     "                 dosyalar)\n"
     "  --undo[=N]     şablon klasörünü son yüklemeden (veya N neslinden) önceki\n"
     "                 haline getir; o zamandan beri değiştirdiğiniz dosyalar\n"
     "                 olduğu gibi kalır; bir geri alma da geri alınabilir\n"
     "  --restore DOSYA\n"
     "                 DOSYA'yı, bir sürümünü saklayan en yeni nesilden geri getir\n"
     "                 (sizinkini ya da kendinizinkini koruduysanız takımdakini)\n"
     "  --keep-history N\n"
     "                 son N nesli sakla (belirtilmezse 10, en çok 256 MiB); 0 hiç\n"
     "                 saklamaz\n"
     "\n"
     "Her seçenek tek ve bütün bir argümandır. -S ve -L, '/' ile ve küçük harfle\n"
     "de yazılabilir (/S, /s, -s, /Lde, -lde); -d, -D ile aynıdır. -S olmadan bir\n"
     "ekran gerekir. Başka herhangi bir argüman (yalnızca bir yol, -Sn, bilinmeyen\n"
     "bir dil kodu) ve ikinci bir -D veya -L, hiçbir şey yüklenmeden programı 2\n"
     "durum koduyla durdurur.\n"
     "\n"
     "Çıkış durumu:\n"
     "  0  yüklendi\n"
     "  1  yükleme başarısız oldu; şablon klasörü geri yüklendi\n"
     "  2  başlatılamadı: yükleme takımı eksik veya bozuk, yer yetersiz, şablon\n"
     "     klasörü yok veya tam yol değil, bilinmeyen bir argüman veya ekran yok\n"
     "  3  kullanıcı tarafından veya SIGINT, SIGTERM ya da SIGHUP ile iptal edildi;\n"
     "     şablon klasörü geri yüklendi"},
    {"IDS_CANCELLED_FINISH", "Yükleme iptal edildi. Şablon klasörü yüklemeden önceki haline döndü."},
    {"IDS_CANCELLED_FINISH_PARTLY", "Yükleme iptal edildi. Tüm dosyalar geri konulamadı: geri konulamayanlar %s klasöründe saklanıyor."},
    {"IDS_ERROR_NOTRECORDED", "Şablon klasörü %s dosyasına kaydedilemedi: %s."},
    {"IDS_ERROR_NOLOG", "Bu kurulumun günlüğü %s dosyasına yazılamadı: %s."},
    {"IDS_SPACE_SIZES", "Gereken: %s, boş: %s."},
    {"IDS_RECOVERED", "Şablon klasörü %s içine yapılan önceki bir yükleme yarıda kesilmiş. Klasör, o yüklemeden önceki durumuna geri getirildi."},
    {"IDS_ERROR_BUSY", "Şablon klasörü %s içine başka bir yükleme sürüyor. Bitmesini bekleyin ve yükleme programını yeniden başlatın."},
    {"IDS_ERROR_NOTAFILE", "normal bir dosya değil"},
    {"IDS_SUMMARY", "Kopyalanan dosya: %s, değiştirilen: %s, zaten güncel: %s."},
    {"IDS_RECOVERED_PARTLY", "Şablon klasörü %s içine yapılan önceki bir yükleme yarıda kesilmiş. Tüm dosyalar geri konulamadı: geri konulamayanlar %s klasöründe saklanıyor."},
    {"IDS_RECOVERY_NOTREACHED", "Yolları üzerindeki bir klasör sembolik bağlantı olduğu veya ona erişilemediği için olduğu gibi bırakıldı: %s."},
    {"IDS_JOURNAL_LEFT", "Yarıda kesilmiş bir yüklemenin kaydı, %s, olduğu gibi bırakıldı: %s."},
    {"IDS_DOUBT_OLDER", "onu yükleme programının daha eski bir sürümü yazmış ve o sürümün sakladığı dosyalar bu klasörde olabilir"},
    {"IDS_DOUBT_NOTOWNED", "başka bir kullanıcıya ait"},
    {"IDS_DOUBT_OPEN", "diğer kullanıcılar onu okuyabilir veya değiştirebilir"},
    {"IDS_DOUBT_LINK", "sembolik bir bağlantı"},
    {"IDS_DOUBT_UNREGISTERED", "sizin hiçbir yüklemeniz onu kaydetmemiş"},
    {"IDS_DOUBT_SECRET", "onu kaydeden yüklemeyle eşleşmiyor"},
    {"IDS_DOUBT_DAMAGED", "bozuk veya şablon klasörü dışındaki dosyaları gösteriyor"},
    {"IDS_DOUBT_MOVED", "şablon klasörü artık onun oluşturulduğu klasör değil"},
    {"IDS_ERROR_STATEDIR", "Yükleme programının süren yüklemeleri takip ettiği %s klasörü kullanılamıyor: %s. Onu yalnızca sizin yazabildiğiniz kendi klasörünüz yapın ve yükleme programını yeniden başlatın."},
    {"IDS_STATE_NOTDIR", "bir klasör değil"},
    {"IDS_STATE_OPEN", "diğer kullanıcılar içine yazabilir"},
    {"IDS_RECOVERY_PENDING", "Önce şablon klasörü %s içine yapılan yarıda kesilmiş bir yükleme geri alınacak; plan klasörü bunun ardından kalacağı haliyle gösteriyor."},
    {"IDS_ERROR_LINKLEVEL", "klasör gereken yerde sembolik bir bağlantı var ve yükleme bağlantılar üzerinden yazmaz"},
    {"IDS_PROGRESS_PERCENT", "%%s"},
    {"IDS_SUCCESS_COUNTS", "Şablonlar %s klasöründe.\nKopyalanan dosya: %s. Zaten güncel: %s."},
    {"IDS_SUCCESS_UPTODATE", "%s klasöründeki şablonlar zaten güncel (%s dosya): hiçbir şey kopyalanmadı."},
    {"IDS_ERROR_NOVIEWER", "%s açıklaması açılamıyor: belgeleri açacak bir program (xdg-open) bulunamadı. Dosyayı uygun bir programla açın."},
    {"IDS_VERIFY_NOTARGET", "Şablon klasörü %s okunamıyor: %s."},
    {"IDS_VERIFY_NORECORD", "Şablon klasörü %s için yükleme kaydı yok: dosyalar yalnızca yükleme takımıyla karşılaştırılıyor."},
    {"IDS_VERIFY_DAMAGEDRECORD", "Şablon klasörü %s için yükleme kaydı bozuk ve kullanılmıyor."},
    {"IDS_VERIFY_NEWERRECORD", "Şablon klasörü %s için yükleme kaydı, yükleme programının daha yeni bir sürümü tarafından yazılmış ve kullanılmıyor."},
    {"IDS_VERIFY_BADKIT", "Yükleme takımı %s okunamıyor veya bozuk ve kullanılmıyor."},
    {"IDS_VERIFY_NOTHING", "Şablon klasörü %s doğrulanamıyor: karşılaştırılabileceği ne kullanılabilir bir yükleme kaydı ne de bir yükleme takımı var."},
    {"IDS_ERROR_VERIFYDRYRUN", "--verify ve --dry-run birlikte kullanılamaz: hiçbir şey yapılmadı."},
    {"IDS_ERROR_TWOMODES", "%s ve %s birlikte kullanılamaz: hiçbir şey yapılmadı."},
    {"IDS_CHANGED_REPLACED", "Üzerinde değişiklik yaptığınız %s şablonun yerine takımdakiler konuldu; sizin sürümleriniz saklanıyor: qrw5-setup --undo onları geri getirir."},
    {"IDS_CHANGED_KEPT", "Üzerinde değişiklik yaptığınız %s şablon korundu; yükleme takımındaki sürümleri geçmişte saklanıyor: qrw5-setup --restore FILE bunlardan birini yerleştirir."},
    {"IDS_HISTORY_DROPPED", "Geçmişin %s eski nesli silindi."},
    {"IDS_HISTORY_NONE", "Şablon klasörü %s için geçmiş yok."},
    {"IDS_UNDO_DONE", "%s numaralı nesil (şablon klasörü %s) geri alındı: %s dosya geri konuldu, %s dosya kaldırıldı."},
    {"IDS_UNDO_LEFT", "O yüklemeden sonra değiştirildikleri için olduğu gibi bırakıldı: %s."},
    {"IDS_UNDO_NOTHING", "Şablon klasörü %s geçmişinde geri alınacak bir şey kalmadı."},
    {"IDS_UNDO_NOTSTANDING", "%s numaralı nesil (şablon klasörü %s) yok veya zaten geri alınmış."},
    {"IDS_RESTORE_DONE", "%s, %s numaralı nesilden geri yüklendi."},
    {"IDS_RESTORE_NOTKEPT", "Şablon klasörü %s geçmişindeki hiçbir nesil %s dosyasını içermiyor."},
    {"IDS_RESTORE_BADPATH", "%s, şablon klasörü %s içinde bir dosya değil."},
    {"IDS_HISTORY_FAILED", "Şablon klasörü %s değiştirilemedi: %s. Klasör önceki haliyle duruyor."},
    {"IDS_CHANGED_QUESTION", "Bu şablonları son yüklemeden sonra değiştirdiniz ve yükleme takımında bunların daha yeni sürümleri var:\n\n%s\n\nBunlar yükleme takımındaki sürümlerle değiştirilsin mi, yoksa kendi sürümlerinizi olduğu gibi tutmak mı istersiniz?"},
    {"IDS_CHANGED_REPLACE", "_Değiştir, sürümlerimi sakla"},
    {"IDS_CHANGED_KEEP", "Sürümlerimi _koru"},
    {"IDS_CHANGED_MORE", "ve %s dosya daha"},
    {"IDS_BROWSE", "Göz_at…"},
    {"IDS_BROWSE_TIP", "Şablon klasörünü bir klasör penceresinde seç"},
    {"IDS_BOX_ERROR", "Hata"},
    {"IDS_BOX_QUESTION", "Soru"},
    {"IDS_BOX_MESSAGE", "İleti"},
    {"IDS_BUTTON_OPEN", "_Aç"},
    {"IDS_MENU_CUT", "_Kes"},
    {"IDS_MENU_COPY", "K_opyala"},
    {"IDS_MENU_PASTE", "_Yapıştır"},
    {"IDS_MENU_DELETE", "_Sil"},
    {"IDS_MENU_SELECTALL", "_Tümünü Seç"},
    {"IDS_MENU_INPUTMETHODS", "_Giriş Yöntemleri"},
    {"IDS_MENU_UNICODE", "_Unicode Denetim Karakteri Ekle"},
    {"IDS_PROGRESS_FILE", "Dosya %s / %s: %s"},
    {"IDS_PROGRESS_TARGET", "%s şablon klasörüne yükleniyor..."},
    {"IDS_ERROR_VIEWERFAILED", "%s açıklaması açılamadı: belgeleri açan program (xdg-open) %s koduyla sonlandı. Dosyayı uygun bir programla açın."},
    {"IDS_USAGE", "Kullanım: qrw5-setup [usecwd] [--kit YOL] [-S | --unattended] [-D DIR] [-LCODE] [--mode İZİNLER] [-n] [--verify] [--json] [--require-checksum] [--log DOSYA] [--keep-changed] [--history] [--undo[=N]] [--restore DOSYA] [--keep-history N] [--help] [--version]"},
    {"IDS_BOX_INFORMATION", "Bilgi"},
    {"IDS_ROLLING_BACK", "Değişiklikler geri alınıyor..."},
    {"IDS_ERROR_TARGETUNUSABLE", "%s klasörü kullanılamıyor: %s. Başka bir klasör seçin."},
    {"IDS_TARGET_WAITING", "%s içine yapılan başka bir kurulumun bitmesi bekleniyor..."},
    {"IDS_TARGET_INUSE", "%s klasörü başka bir kurulum tarafından kullanılıyor. Bitmesini bekleyin veya başka bir klasör seçin."},
};
}  // namespace

// Publishes the Turkish table under external linkage, which the extern supplies for this const
// namespace-scope object. With 111 pairs, the sizeof quotient is 111, and it changes by itself
// whenever kPairs gains or loses an entry. 12 and "tr" are the LangIdType and code from the file
// header. "tr" is the last code in the -LCODE list of IDS_HELP.
extern const ResLanguageSource kLanguage_tr = {
    12, "tr", kPairs, sizeof(kPairs) / sizeof(kPairs[0])};

}  // namespace qrw5_res
