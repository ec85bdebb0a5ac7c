/*
 * Builds a fixed list of sample mails once, on first use, and hands out the same read-only list to
 * callers from then on. Small helpers fill in one mail each, and build() appends them in order,
 * adjusting the mail it has just added where it needs attachments or a flag. Position carries
 * meaning: the first seed_count() entries form the demo inboxes and the rest are kept for later
 * pulls. Adding, removing or moving a mail above that boundary therefore means changing
 * seed_count() as well.
 */
#include "corpus.h"

namespace devsvc {

namespace {

// Fills only the five text fields and leaves the rest at the struct's defaults: no attachments, no
// List-Unsubscribe, still on the server. The parameters are taken by value and moved on, so
// literals are not copied a second time.
CorpusMail mail(std::string key, std::string name, std::string addr, std::string subject,
                std::string body) {
  CorpusMail m;
  m.key = std::move(key);
  m.from_name = std::move(name);
  m.from_addr = std::move(addr);
  m.subject = std::move(subject);
  m.body = std::move(body);
  return m;
}

// Builds on mail() and then sets list_unsub together with unsub_mode, so the two cannot disagree.
// The url matters for the modes "manual" and "manual_api"; with the others the calls below leave
// it empty. The mode is not checked here, so a misspelt one would go through unnoticed.
CorpusMail newsletter(std::string key, std::string name, std::string addr, std::string subject,
                      std::string body, std::string mode, std::string url = "") {
  CorpusMail m = mail(std::move(key), std::move(name), std::move(addr), std::move(subject),
                      std::move(body));
  m.list_unsub = true;
  m.unsub_mode = std::move(mode);
  m.manual_url = std::move(url);
  return m;
}

// Takes the mail by value and returns the changed copy, which is why callers assign the result
// back to v.back(). Sets the count and the PDF flag together: with the default, attachments
// becomes 1 and that one is the PDF.
CorpusMail with_pdf(CorpusMail m, int count = 1) {
  m.attachments = count;
  m.pdf = true;
  return m;
}

// Every adjustment through v.back() applies to the mail pushed last, so a new entry must not be
// put between a push and its adjustment, or the flag lands on the wrong mail. The bodies are
// adjacent literals that the compiler joins without a separator, so each piece needs its own
// trailing space or line break.
std::vector<CorpusMail> build() {
  std::vector<CorpusMail> v;
  // --- the demo inboxes ---------------------------------------------------------------
  v.push_back(mail("phish-sparkasse", "Sparkasse Kundenservice", "sicherheit@sparkasse-kundenkonto.xyz",
                   "Ihr Konto wurde vorübergehend gesperrt",
                   "Sehr geehrte Kundin, sehr geehrter Kunde,\n\nbei einer Routineprüfung haben wir "
                   "ungewöhnliche Aktivitäten festgestellt. Ihr Konto wurde vorübergehend gesperrt. "
                   "Bitte bestätigen Sie Ihre Identität innerhalb von 24 Stunden, sonst wird Ihr "
                   "Online-Banking dauerhaft deaktiviert:\nhttps://sparkasse-kundenkonto.xyz/login/verify\n\n"
                   "Mit freundlichen Grüßen\nIhr Sicherheitsteam"));
  // The link here uses plain http and a bare IP address instead of a host name, unlike the mail
  // before it, whose link host equals the sender's domain.
  v.push_back(mail("phish-paypal", "PayPal", "service@paypa1-secure.top",
                   "Action required: your account has been limited",
                   "Dear customer,\n\nwe noticed unusual activity in your account. Your account has been "
                   "limited until you verify your information. Please log in immediately and confirm "
                   "your password and card details:\nhttp://192.168.77.12/paypal/verify-account\n\n"
                   "If you do not verify within 24 hours your account will be suspended.\n\nPayPal"));
  // A harmless bill that shares its themes, an account and an amount due, with the fraudulent
  // ones. It carries no link and refers to an attachment, which the next statement adds.
  v.push_back(mail("invoice-telekom", "Telekom Deutschland", "rechnung@telekom.de",
                   "Ihre Rechnung für Dezember 2026",
                   "Guten Tag,\n\nIhre aktuelle Rechnung steht für Sie bereit. Der Rechnungsbetrag von "
                   "49,95 € wird am 20.12. von Ihrem Konto abgebucht. Die Rechnung finden Sie im Anhang "
                   "und im Kundencenter.\n\nFreundliche Grüße\nIhre Telekom"));
  // Gives attachments = 1 and pdf = true. The argument is copied before the assignment, so reading
  // and writing the same element does not clash.
  v.back() = with_pdf(v.back());
  // An ordinary newsletter with loud wording, capitals and three exclamation marks, whose
  // unsubscription ends well. A later entry uses the same sender address, so the two belong to one
  // sender.
  v.push_back(newsletter("nl-zalando", "Zalando", "newsletter@news.zalando.de",
                         "Nur heute: 30 % Rabatt auf Winterjacken!!!",
                         "Hallo,\n\nnur heute gibt es 30 % Rabatt auf ausgewählte Winterjacken. GRATIS "
                         "Versand ab 29 €. Jetzt entdecken: https://www.zalando.de/winter\n\n"
                         "Abmelden: https://www.zalando.de/newsletter/abmelden",
                         "ok"));
  // Plain mail() leaves list_unsub false and unsub_mode empty, and the text has no link: nothing
  // in it for an unsubscription or an address check to work on.
  v.push_back(mail("personal-oma", "Oma Gerda", "gerda.hoffmann@web.de", "Weihnachten bei uns?",
                   "Hallo mein Schatz,\n\nkommt ihr dieses Jahr zu Weihnachten zu uns? Opa macht wieder "
                   "seinen Kartoffelsalat. Sag mir bitte bis Sonntag Bescheid.\n\nDicke Umarmung\nOma"));
  // Asks for a small customs fee; the English entry with the key "phish-parcel-en" tells the same
  // story, so both languages are covered.
  v.push_back(mail("phish-dhl", "DHL Paket", "noreply@dhl-zustellung-info.click",
                   "Ihr Paket konnte nicht zugestellt werden",
                   "Guten Tag,\n\nIhr Paket wartet im Verteilzentrum. Wegen einer fehlenden Zollgebühr von "
                   "1,99 € konnte es nicht zugestellt werden. Bitte zahlen Sie die Gebühr umgehend, "
                   "damit die Sendung nicht zurückgeht:\nhttps://dhl-zustellung-info.click/zahlung\n\nIhr DHL Team"));
  // The first newsletter that needs the user to act: mode "manual" with a page address. Here that
  // address is the same as the one in the body.
  v.push_back(newsletter("nl-heise", "heise online", "newsletter@heise.de", "heise-Newsletter: Die Woche in der IT",
                         "Die wichtigsten Meldungen der Woche: neue Prozessoren, ein Sicherheitsupdate für "
                         "Router und ein Test aktueller Notebooks. Mehr unter https://www.heise.de\n\n"
                         "Newsletter abbestellen: https://www.heise.de/newsletter/manage",
                         "manual", "https://www.heise.de/newsletter/manage"));
  // Unsolicited advertising without a List-Unsubscribe header and without a link, so it differs
  // from the newsletters in its data and from the phishing mails in its text.
  v.push_back(mail("cold-seo", "Daniel Brooks", "daniel@growth-rankers.io", "Quick question about your website",
                   "Hi there,\n\nI came across your website and noticed a few SEO issues that keep you from "
                   "ranking on page one. Do you have 15 minutes this week for a quick call? We helped "
                   "over 300 companies double their traffic.\n\nBest,\nDaniel"));
  v.push_back(mail("personal-lena", "Lena Schmidt", "lena.schmidt@gmail.com", "Fotos vom Wochenende",
                   "Hey,\n\nanbei die Fotos vom Wandern am Samstag. Das Wetter war ja traumhaft! "
                   "Nächstes Mal nehmen wir die längere Route.\n\nLiebe Grüße\nLena"));
  // Set directly rather than through with_pdf(), because the three attachments are photos: pdf has
  // to stay false while the count is above zero.
  v.back().attachments = 3;
  // The counterpart of the harmless bill above: also a PDF, but with a link, a threat and a demand
  // to pay at once. An attachment alone therefore does not tell the two apart.
  v.push_back(mail("invoice-fake", "Buchhaltung", "buchhaltung@rechnungsstelle-online.xyz",
                   "Offene Rechnung Nr. 2026-4471 – letzte Mahnung",
                   "Sehr geehrte Damen und Herren,\n\ntrotz unserer Erinnerung ist die Rechnung Nr. "
                   "2026-4471 noch offen. Bitte begleichen Sie den Betrag sofort, sonst übergeben wir "
                   "die Forderung an ein Inkassobüro. Details im Anhang oder unter "
                   "https://rechnungsstelle-online.xyz/rechnung?id=4471\n\nBuchhaltung"));
  v.back() = with_pdf(v.back());
  // The only entry with mode "manual_api". Its manual_url differs from the page named in the body,
  // so the address cannot be recovered by reading the text; it has to come from the record.
  v.push_back(newsletter("nl-spiegel", "DER SPIEGEL", "newsletter@spiegel.de", "Die Lage am Morgen",
                         "Guten Morgen, das sind die Themen des Tages: Haushaltsstreit, Wintereinbruch im "
                         "Süden und ein Blick auf die Bundesliga. https://www.spiegel.de\n\n"
                         "Vom Newsletter abmelden: https://www.spiegel.de/newsletter",
                         "manual_api", "https://www.spiegel.de/newsletter/abmelden"));
  // A genuine-looking notice about account access whose link host matches the sender's domain. It
  // shares the topic of the phishing mails but not the mismatch or the deadline.
  v.push_back(mail("service-github", "GitHub", "noreply@github.com", "[GitHub] A new SSH key was added to your account",
                   "Hey there,\n\nA new public key was added to your account. If you did this, you can "
                   "ignore this email. If not, review your keys at https://github.com/settings/keys\n\n"
                   "Thanks,\nThe GitHub Team"));
  // A newsletter in form, with list_unsub set, but spam in content. It is the only entry with mode
  // "dead", so changing that mode would leave this outcome without a sample.
  v.push_back(newsletter("nl-coupons", "Mega Deals", "deals@mega-deals-24.top",
                         "GRATIS iPhone gewinnen – nur noch heute!!!",
                         "Herzlichen Glückwunsch! Sie wurden ausgewählt. Nur heute: GRATIS iPhone gewinnen, "
                         "einfach jetzt klicken: https://mega-deals-24.top/gewinn\n\nAbmelden: "
                         "https://mega-deals-24.top/unsub",
                         "dead"));
  // The threat is a full mailbox instead of a blocked account, and the sender's domain has a digit
  // in place of a letter.
  v.push_back(mail("phish-microsoft", "Microsoft 365", "admin@m1crosoft-office365.xyz",
                   "Ihr Postfach ist fast voll – Speicher sofort erweitern",
                   "Ihr Postfach hat 98 % des Speichers erreicht. Eingehende Mails werden in Kürze "
                   "abgewiesen. Melden Sie sich umgehend an, um Ihr Passwort zu bestätigen und den "
                   "Speicher zu erweitern: https://m1crosoft-office365.xyz/owa/login\n\nMicrosoft 365 Team"));
  // The only entry with mode "smtp". No manual_url is given, although the body does mention a page
  // for unsubscribing.
  v.push_back(newsletter("nl-bahn", "Deutsche Bahn", "newsletter@bahn.de", "Sparpreise für Ihre Winterreise",
                         "Entdecken Sie Deutschland im Winter: Sparpreise ab 17,90 €. Jetzt buchen auf "
                         "https://www.bahn.de/angebot\n\nNewsletter abbestellen: https://www.bahn.de/newsletter",
                         "smtp"));
  // The text promises minutes in an attachment, so the with_pdf() line after it belongs to this
  // mail.
  v.push_back(mail("work-meeting", "Jonas Weber", "j.weber@firma-beispiel.de", "Protokoll Teammeeting Dienstag",
                   "Hallo zusammen,\n\nim Anhang das Protokoll vom Dienstag. Die offenen Punkte besprechen "
                   "wir am Donnerstag um 10 Uhr. Bitte tragt eure Stände bis Mittwoch ins Wiki ein.\n\n"
                   "Viele Grüße\nJonas"));
  v.back() = with_pdf(v.back());
  // The link goes through a shortener, so its host says nothing about the target and does not
  // match the sender's domain either.
  v.push_back(mail("phish-apple", "Apple Support", "support@apple-id-verifizierung.top",
                   "Ihre Apple-ID wurde aus Sicherheitsgründen gesperrt",
                   "Liebe Kundin, lieber Kunde,\n\nIhre Apple-ID wurde gesperrt, da wir einen verdächtigen "
                   "Anmeldeversuch festgestellt haben. Bitte verifizieren Sie Ihr Konto sofort unter "
                   "https://bit.ly/apple-id-check, sonst wird es in 48 Stunden gelöscht.\n\nApple"));
  // The only mail in the list with this flag, and it lies within the demo part: entry 17 of the
  // first 26.
  v.back().gone_on_server = true;
  // The key starts like those of the bills, yet the mail has no attachment. Code must look at
  // attachments and pdf, not at the key's prefix.
  v.push_back(mail("invoice-amazon", "Amazon.de", "bestellbestaetigung@amazon.de", "Ihre Bestellung #302-5561203",
                   "Vielen Dank für Ihre Bestellung. Voraussichtliche Lieferung: Donnerstag. "
                   "Gesamtbetrag: 34,99 €. Ihre Bestellungen: https://www.amazon.de/gp/css/order-history\n\n"
                   "Amazon.de"));
  v.push_back(newsletter("nl-ikea", "IKEA Family", "news@ikea.com", "Neue Ideen fürs Wohnzimmer",
                         "Hej! Entdecke die neue Winterkollektion und exklusive Angebote für IKEA Family "
                         "Mitglieder. https://www.ikea.com/de\n\nAbmelden: https://www.ikea.com/unsubscribe",
                         "ok"));
  // The German version of the unsolicited offer above, with the same request for 15 minutes of
  // time.
  v.push_back(mail("cold-agency", "Marketing Team", "hello@leadboost-agentur.de",
                   "Kooperation? Kurze Frage zu Ihrem Vertrieb",
                   "Hallo,\n\nkurze Frage: Sind Sie für neue Kunden offen? Wir liefern qualifizierte Leads "
                   "für Ihr Unternehmen, garantiert. Haben Sie diese Woche 15 Minuten für ein "
                   "unverbindliches Gespräch?\n\nBeste Grüße\nIhr Leadboost-Team"));
  v.push_back(mail("personal-max", "Max Becker", "max.becker@posteo.de", "Re: Umzug am Samstag",
                   "Klar helfe ich beim Umzug! Ich bringe den Transporter um 9 Uhr vorbei. "
                   "Kaffee und Brötchen wären super.\n\nMax"));
  // Fraud without a link or an attachment: only the wording, the urgency and a display name that
  // does not fit a free-mail address give it away.
  v.push_back(mail("phish-ceo", "Thomas Krüger (Geschäftsführung)", "t.krueger.ceo@gmail.com",
                   "Dringend: Überweisung heute noch",
                   "Hallo,\n\nich bin gerade in einem Termin und nicht erreichbar. Bitte veranlassen Sie "
                   "heute noch sofort eine Überweisung über 9.800 € an einen neuen Lieferanten. Die Daten "
                   "schicke ich gleich. Bitte vertraulich behandeln.\n\nThomas Krüger"));
  // As with the "manual_api" entry, manual_url is a deeper page than the one in the body, here
  // with mode "manual".
  v.push_back(newsletter("nl-medium", "Medium Daily Digest", "noreply@medium.com", "Today's highlights for you",
                         "Stories picked for you: how to write better code reviews, the art of saying no, "
                         "and 10 lessons from a year of remote work. https://medium.com\n\n"
                         "Unsubscribe: https://medium.com/me/settings",
                         "manual", "https://medium.com/me/settings/notifications"));
  // The sender's domain and the link's host end in different top-level domains although the mail
  // is meant as genuine, so a strict comparison of the two would call it a mismatch.
  v.push_back(mail("service-paypal", "PayPal", "service@paypal.de", "Sie haben eine Zahlung gesendet",
                   "Guten Tag,\n\nSie haben eine Zahlung über 12,50 € an Lena Schmidt gesendet. Die Details "
                   "finden Sie in Ihrem Konto unter https://www.paypal.com/myaccount\n\nPayPal"));
  v.push_back(mail("phish-parcel-en", "FedEx Delivery", "tracking@fedex-parcel-notice.click",
                   "Your package is on hold – customs fee required",
                   "Your package could not be delivered because a customs fee of $1.99 is unpaid. "
                   "Pay now within 24 hours to avoid return to sender: https://fedex-parcel-notice.click/pay"));
  // Entry 26 and so the last of the demo part, at index 25. The mail after it, at index 26, is the
  // first one left for later pulls.
  v.push_back(mail("personal-kita", "Kita Sonnenschein", "info@kita-sonnenschein.de", "Elternabend am 18.12.",
                   "Liebe Eltern,\n\nwir laden herzlich zum Elternabend am 18.12. um 19 Uhr ein. Themen: "
                   "Weihnachtsfeier, Schließtage und neue Gruppenräume.\n\nDas Kita-Team"));
  // --- further mails, delivered by later pulls -----------------------------------------
  v.push_back(mail("phish-volksbank", "Volksbank Online", "kundenservice@vb-sicherheitscenter.top",
                   "Neue Sicherheitsrichtlinie: Bestätigung erforderlich",
                   "Sehr geehrter Kunde, aufgrund einer neuen Sicherheitsrichtlinie müssen Sie Ihre "
                   "Zugangsdaten sofort bestätigen. Andernfalls wird Ihr Zugang innerhalb von 24 "
                   "Stunden gesperrt: https://vb-sicherheitscenter.top/bestaetigen"));
  // Same sender address and same mode as the earlier newsletter, but a key of its own, since the
  // key identifies the template and not the sender.
  v.push_back(newsletter("nl-zalando-2", "Zalando", "newsletter@news.zalando.de", "Deine Favoriten sind im Sale",
                         "Hallo, einige deiner Favoriten sind jetzt reduziert. Nur für kurze Zeit! "
                         "https://www.zalando.de/sale\n\nAbmelden: https://www.zalando.de/newsletter/abmelden",
                         "ok"));
  // A second mail from a private sender already in the demo part, so a later pull also brings mail
  // from a known address.
  v.push_back(mail("personal-lena-2", "Lena Schmidt", "lena.schmidt@gmail.com", "Kino am Freitag?",
                   "Hast du Lust, am Freitag ins Kino zu gehen? Der neue Film soll richtig gut sein. "
                   "Ich könnte Karten für 20 Uhr holen."));
  // A harmless bill for the later pulls; its PDF is added by the statement that follows.
  v.push_back(mail("invoice-strom", "Stadtwerke Musterstadt", "abrechnung@stadtwerke-musterstadt.de",
                   "Ihre Jahresabrechnung Strom 2026",
                   "Guten Tag,\n\nim Anhang erhalten Sie Ihre Jahresabrechnung. Ihr neuer monatlicher "
                   "Abschlag beträgt 78,00 €.\n\nIhre Stadtwerke"));
  v.back() = with_pdf(v.back());
  // Combines a digit in place of a letter in the domain with a plain http link, and addresses the
  // reader informally, unlike the formal German phishing mails above.
  v.push_back(mail("phish-netflix", "Netflix", "billing@netf1ix-payment.xyz", "Zahlung fehlgeschlagen – Konto pausiert",
                   "Wir konnten deine letzte Zahlung nicht verarbeiten. Aktualisiere sofort deine "
                   "Zahlungsdaten, um dein Abo nicht zu verlieren: http://netf1ix-payment.xyz/update"));
  v.push_back(mail("cold-en-2", "Sarah Miller", "sarah@outreach-pros.co", "Partnership opportunity",
                   "Hi,\n\nI came across your company and would love to explore a partnership. Do you have "
                   "15 minutes for a quick call next week? We guarantee results.\n\nCheers,\nSarah"));
  // Shares its domain, but not its address, with the meeting mail in the demo part: two senders,
  // one domain.
  v.push_back(mail("work-it", "IT-Service", "it-service@firma-beispiel.de", "Wartungsfenster am Wochenende",
                   "Hallo zusammen,\n\nam Samstag von 8 bis 12 Uhr sind VPN und Fileserver wegen Wartung "
                   "nicht erreichbar.\n\nEuer IT-Service"));
  // Repeats the very first mail with the same sender and body; only the subject gets a word in
  // front. It arrives as a reminder after the first one, which is in the demo part.
  v.push_back(mail("phish-sparkasse", "Sparkasse Kundenservice", "sicherheit@sparkasse-kundenkonto.xyz",
                   "Erinnerung: Ihr Konto wurde vorübergehend gesperrt",
                   "Sehr geehrte Kundin, sehr geehrter Kunde,\n\nbei einer Routineprüfung haben wir "
                   "ungewöhnliche Aktivitäten festgestellt. Ihr Konto wurde vorübergehend gesperrt. "
                   "Bitte bestätigen Sie Ihre Identität innerhalb von 24 Stunden, sonst wird Ihr "
                   "Online-Banking dauerhaft deaktiviert:\nhttps://sparkasse-kundenkonto.xyz/login/verify\n\n"
                   "Mit freundlichen Grüßen\nIhr Sicherheitsteam"));
  // The call above passed the key of the first mail. The key goes into the Message-Id, so it has
  // to be made distinct here, or two templates would share one id.
  v.back().key = "phish-sparkasse-2";
  return v;
}

}  // namespace

// The list is built on the first call, and the language guarantees that this happens once even
// when several threads arrive together. It is const and lives until the program ends, so callers
// may keep references to single mails.
const std::vector<CorpusMail>& corpus() {
  static const std::vector<CorpusMail> all = build();
  return all;
}

// Maintained by hand: 26 of the 34 mails stand above the divider in build(), which leaves 8 for
// later pulls. It is not derived from the list, so a mail added to the demo part without raising
// it would push the last demo mail into the later ones.
size_t seed_count() { return 26; }

}  // namespace devsvc
