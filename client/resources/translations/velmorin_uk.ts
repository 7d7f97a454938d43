<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="uk_UA">
<context>
    <name>AllowedDnsController</name>
    <message>
        <source>The address does not look like a valid IP address</source>
        <translation>Адреса не схожа на правильну IP-адресу</translation>
    </message>
    <message>
        <source>New DNS server added: %1</source>
        <translation>Додано DNS-сервер: %1</translation>
    </message>
    <message>
        <source>DNS server already exists: %1</source>
        <translation>Такий DNS-сервер уже є: %1</translation>
    </message>
    <message>
        <source>DNS server removed: %1</source>
        <translation>DNS-сервер видалено: %1</translation>
    </message>
    <message>
        <source>Import completed</source>
        <translation>Імпорт завершено</translation>
    </message>
    <message>
        <source>Export completed</source>
        <translation>Експорт завершено</translation>
    </message>
</context>
<context>
    <name>ApiAccountInfoModel</name>
    <message>
        <source>%1 out of %2</source>
        <translation>%1 з %2</translation>
    </message>
    <message>
        <source>Active</source>
        <translation>Активна</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;a style=&quot;color: #EB5757;&quot;&gt;Inactive&lt;/a&gt;</source>
        <translation>&lt;p&gt;&lt;a style=&quot;color: #EB5757;&quot;&gt;Неактивна&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Active · until %1</source>
        <translation>Активна · до %1</translation>
    </message>
</context>
<context>
    <name>ApiConfigsController</name>
    <message>
        <source>%1 installed successfully.</source>
        <translation>%1 успішно встановлено.</translation>
    </message>
    <message>
        <source>Shared connection</source>
        <translation>Спільне підключення</translation>
    </message>
    <message>
        <source>API config reloaded</source>
        <translation>Конфігурацію API оновлено</translation>
    </message>
    <message>
        <source>Successfully changed the country of connection to %1</source>
        <translation>Країну підключення змінено на %1</translation>
    </message>
</context>
<context>
    <name>ApiServicesModel</name>
    <message>
        <source>&lt;p&gt;&lt;a style=&quot;color: #EB5757;&quot;&gt;Not available in your region. If you have VPN enabled, disable it, return to the previous screen, and try again.&lt;/a&gt;</source>
        <translation>&lt;p&gt;&lt;a style=&quot;color: #EB5757;&quot;&gt;Недоступно у вашому регіоні. Якщо у вас увімкнено VPN, вимкніть його, поверніться на попередній екран і спробуйте ще раз.&lt;/a&gt;</translation>
    </message>
    <message>
        <source>%1 MBit/s</source>
        <translation>%1 Мбіт/с</translation>
    </message>
    <message>
        <source>%1 days</source>
        <translation>%1 дн.</translation>
    </message>
    <message>
        <source>Free</source>
        <translation>Безкоштовно</translation>
    </message>
</context>
<context>
    <name>AppSplitTunnelingController</name>
    <message>
        <source>Application added: %1</source>
        <translation>Застосунок додано: %1</translation>
    </message>
    <message>
        <source>The application has already been added</source>
        <translation>Цей застосунок уже додано</translation>
    </message>
    <message>
        <source>The selected applications have been added</source>
        <translation>Вибрані застосунки додано</translation>
    </message>
    <message>
        <source>Application removed: %1</source>
        <translation>Застосунок видалено: %1</translation>
    </message>
</context>
<context>
    <name>ConnectionController</name>
    <message>
        <source>Connect</source>
        <translation>Підключитися</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>Підключення...</translation>
    </message>
    <message>
        <source>Calculating the best server…</source>
        <translation>Шукаємо найкращий сервер…</translation>
    </message>
    <message>
        <source>Preparing...</source>
        <translation>Підготовка...</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Підключено</translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation>Відключення...</translation>
    </message>
    <message>
        <source>Reconnecting...</source>
        <translation>Перепідключення...</translation>
    </message>
    <message>
        <source>Subscription expired</source>
        <translation>Термін підписки минув</translation>
    </message>
    <message>
        <source>Setting up your access…</source>
        <translation>Налаштовуємо доступ…</translation>
    </message>
    <message>
        <source>All addresses are turned off</source>
        <translation>Усі адреси вимкнено</translation>
    </message>
    <message>
        <source>This device already has the maximum number of tunnels</source>
        <translation>На цьому пристрої вже максимальна кількість тунелів</translation>
    </message>
    <message>
        <source>Too many devices on this subscription. Remove an old device in your account and try again</source>
        <translation>Забагато пристроїв у цій підписці. Видаліть старий пристрій в особистому кабінеті й спробуйте ще раз</translation>
    </message>
    <message>
        <source>This subscription is blocked. Please contact support</source>
        <translation>Цю підписку заблоковано. Зверніться до підтримки</translation>
    </message>
    <message>
        <source>Subscription not found. Re-add it in the app</source>
        <translation>Підписку не знайдено. Додайте її в застосунок знову</translation>
    </message>
    <message>
        <source>Could not prepare the tunnel</source>
        <translation>Не вдалося підготувати тунель</translation>
    </message>
    <message>
        <source>Server is not responding, retrying…</source>
        <translation>Сервер не відповідає, повторюємо…</translation>
    </message>
    <message>
        <source>Waiting for network…</source>
        <translation>Очікування мережі…</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>Підключення…</translation>
    </message>
    <message>
        <source>Reconnecting…</source>
        <translation>Перепідключення…</translation>
    </message>
    <message>
        <source>Connected — no internet</source>
        <translation>Підключено — немає інтернету</translation>
    </message>
</context>
<context>
    <name>ConnectionReportController</name>
    <message>
        <source>Type a message first</source>
        <translation>Спершу напишіть повідомлення</translation>
    </message>
    <message>
        <source>Sign in to your subscription to send feedback</source>
        <translation>Увійдіть у підписку, щоб надіслати відгук</translation>
    </message>
    <message>
        <source>No connection — we&apos;ll send it later</source>
        <translation>Немає з&apos;єднання — надішлемо пізніше</translation>
    </message>
    <message>
        <source>Send failed (http %1)</source>
        <translation>Не вдалося надіслати (http %1)</translation>
    </message>
    <message>
        <source>Send failed: %1</source>
        <translation>Не вдалося надіслати: %1</translation>
    </message>
    <message>
        <source>Thanks — we got your message</source>
        <translation>Дякуємо — ми отримали ваше повідомлення</translation>
    </message>
</context>
<context>
    <name>ContainersModel</name>
    <message>
        <source>OstreloWG Legacy is a outdated version of OstreloWG protocol. To upgrade, install OstreloWG and recreate users.</source>
        <translation>OstreloWG Legacy — застаріла версія протоколу OstreloWG. Щоб оновитися, встановіть OstreloWG і заново створіть користувачів.</translation>
    </message>
</context>
<context>
    <name>ContextMenuType</name>
    <message>
        <source>C&amp;ut</source>
        <translation>Ви&amp;різати</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Копіювати</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>&amp;Вставити</translation>
    </message>
    <message>
        <source>&amp;SelectAll</source>
        <translation>Виділити &amp;все</translation>
    </message>
</context>
<context>
    <name>CoreController</name>
    <message>
        <source>All configurations have already been added</source>
        <translation>Усі конфігурації вже додано</translation>
    </message>
    <message>
        <source>Imported %1 configurations</source>
        <translation>Імпортовано конфігурацій: %1</translation>
    </message>
    <message>
        <source>Part of the servers did not refresh (%1)</source>
        <translation>Частина серверів не оновилася (%1)</translation>
    </message>
    <message>
        <source>Could not load servers (%1)</source>
        <translation>Не вдалося завантажити сервери (%1)</translation>
    </message>
    <message>
        <source>No servers for this subscription: the plan is not active, its traffic is used up, or no server is assigned to it yet.</source>
        <translation>Для цієї підписки немає серверів: тариф не активний, трафік вичерпано або сервер ще не призначено.</translation>
    </message>
    <message>
        <source>Cannot restore backup settings during active connection</source>
        <translation>Не можна відновити налаштування з резервної копії під час активного підключення</translation>
    </message>
</context>
<context>
    <name>FileChooser</name>
    <message>
        <source>%1 B</source>
        <translation>%1 Б</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation>%1 КБ</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 МБ</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>Вгору</translation>
    </message>
    <message>
        <source>No matching files here</source>
        <translation>Тут немає відповідних файлів</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Ім&apos;я файлу</translation>
    </message>
    <message>
        <source>This file is already there: press again to replace it</source>
        <translation>Такий файл уже є: натисніть ще раз, щоб замінити його</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Замінити</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Зберегти</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Відкрити</translation>
    </message>
</context>
<context>
    <name>ImportController</name>
    <message>
        <source>The subscription is too large (more than %1 MiB)</source>
        <translation>Підписка завелика (понад %1 МіБ)</translation>
    </message>
    <message>
        <source>Failed to fetch configurations: %1</source>
        <translation>Не вдалося отримати конфігурації: %1</translation>
    </message>
    <message>
        <source>Empty response from server</source>
        <translation>Порожня відповідь сервера</translation>
    </message>
    <message>
        <source>The subscription lists more than %1 configurations</source>
        <translation>У підписці понад %1 конфігурацій</translation>
    </message>
    <message>
        <source>No valid configurations found at the provided URL</source>
        <translation>За вказаним посиланням немає придатних конфігурацій</translation>
    </message>
</context>
<context>
    <name>InstallController</name>
    <message>
        <source>Server &apos;%1&apos; was removed</source>
        <translation>Сервер «%1» видалено</translation>
    </message>
    <message>
        <source>Api config removed</source>
        <translation>Конфігурацію API видалено</translation>
    </message>
</context>
<context>
    <name>InstalledAppsDrawer</name>
    <message>
        <source>Choose application</source>
        <translation>Виберіть застосунок</translation>
    </message>
    <message>
        <source>application name</source>
        <translation>назва застосунку</translation>
    </message>
    <message>
        <source>Add selected</source>
        <translation>Додати вибрані</translation>
    </message>
</context>
<context>
    <name>KeyActivationController</name>
    <message>
        <source>Check the key — looks like a typo</source>
        <translation>Перевірте ключ — схоже, у ньому помилка</translation>
    </message>
    <message>
        <source>This key does not exist</source>
        <translation>Такого ключа не існує</translation>
    </message>
    <message>
        <source>Connection failed, try again</source>
        <translation>Не вдалося підключитися, спробуйте ще раз</translation>
    </message>
    <message>
        <source>Key is already activated</source>
        <translation>Ключ уже активовано</translation>
    </message>
    <message>
        <source>No servers available right now. The key was not used — please contact support.</source>
        <translation>Зараз немає доступних серверів. Ключ не використано — зверніться до підтримки.</translation>
    </message>
</context>
<context>
    <name>LocalSubnetExclusionsController</name>
    <message>
        <source>%1 is not an IPv4/IPv6 subnet, use e.g. 192.168.0.0/16 or 10.0.0.1</source>
        <translation>%1 — не підмережа IPv4/IPv6, вкажіть, наприклад, 192.168.0.0/16 або 10.0.0.1</translation>
    </message>
    <message>
        <source>Not valid IPv4/IPv6 subnets: %1</source>
        <translation>Неправильні підмережі IPv4/IPv6: %1</translation>
    </message>
    <message>
        <source>Local subnets already in the list: %1</source>
        <translation>Ці локальні підмережі вже є в списку: %1</translation>
    </message>
    <message>
        <source>Local subnets added: %1</source>
        <translation>Додано локальні підмережі: %1</translation>
    </message>
    <message>
        <source>Local subnet removed: %1</source>
        <translation>Локальну підмережу видалено: %1</translation>
    </message>
    <message>
        <source>The list of local subnets has been cleared</source>
        <translation>Список локальних підмереж очищено</translation>
    </message>
</context>
<context>
    <name>NotificationHandler</name>
    <message>
        <source>Velmorin</source>
        <translation>Velmorin</translation>
    </message>
    <message>
        <source>VPN Connected</source>
        <translation>VPN підключено</translation>
    </message>
    <message>
        <source>VPN Disconnected</source>
        <translation>VPN відключено</translation>
    </message>
</context>
<context>
    <name>PageDevMenu</name>
    <message>
        <source>Dev menu</source>
        <translation>Меню розробника</translation>
    </message>
    <message>
        <source>Gateway endpoint</source>
        <translation>Адреса шлюзу</translation>
    </message>
    <message>
        <source>Dev gateway environment</source>
        <translation>Середовище шлюзу для розробки</translation>
    </message>
</context>
<context>
    <name>PageHome</name>
    <message>
        <source>Unable to disconnect during configuration preparation</source>
        <translation>Не можна відключитися, поки готується конфігурація</translation>
    </message>
    <message>
        <source>Diagnostic Mode Enabled</source>
        <translation>Увімкнено режим діагностики</translation>
    </message>
    <message>
        <source>Dev gateway enabled</source>
        <translation>Увімкнено шлюз розробки</translation>
    </message>
    <message>
        <source>Server test</source>
        <translation>Тест серверів</translation>
    </message>
    <message>
        <source>Split tunneling</source>
        <translation>Роздільне тунелювання</translation>
    </message>
    <message>
        <source>Server information</source>
        <translation>Інформація про сервер</translation>
    </message>
    <message>
        <source>Auto-select</source>
        <translation>Автовибір</translation>
    </message>
    <message>
        <source>ms</source>
        <translation>мс</translation>
    </message>
</context>
<context>
    <name>PageHowItWorks</name>
    <message>
        <source>Servers, protocols, routes</source>
        <translation>Сервери, протоколи, маршрути</translation>
    </message>
    <message>
        <source>You pick where to connect and with which protocol. Where the traffic actually goes is decided by the service — the rules are further down.</source>
        <translation>Ви обираєте, куди підключатися і за яким протоколом. Куди насправді йде трафік, вирішує сервіс — правила нижче.</translation>
    </message>
    <message>
        <source>The server list</source>
        <translation>Список серверів</translation>
    </message>
    <message>
        <source>These are entry points: the server your app connects to. A tap on a row connects, another tap moves the tunnel.</source>
        <translation>Це точки входу: сервер, до якого підключається застосунок. Натискання на рядок підключає, повторне — переносить тунель.</translation>
    </message>
    <message>
        <source>The ping next to a name shows how fast that server answers. “Auto-select” takes the best one for you.</source>
        <translation>Пінг поруч із назвою показує, як швидко відповідає сервер. «Автовибір» бере для вас найкращий.</translation>
    </message>
    <message>
        <source>The buttons above reload the list, filter it by subscription and add a server by hand.</source>
        <translation>Кнопки вгорі оновлюють список, фільтрують його за підпискою і додають сервер вручну.</translation>
    </message>
    <message>
        <source>Protocols</source>
        <translation>Протоколи</translation>
    </message>
    <message>
        <source>WireGuard with obfuscation: the packets do not look like a VPN, so DPI does not cut the tunnel. The default choice.</source>
        <translation>WireGuard з обфускацією: пакети не схожі на VPN, тому DPI не обриває тунель. Типовий вибір.</translation>
    </message>
    <message>
        <source>Plain WireGuard: the fastest of all, but easy to detect — your provider may throttle it.</source>
        <translation>Звичайний WireGuard: найшвидший, але його легко виявити — провайдер може його сповільнювати.</translation>
    </message>
    <message>
        <source>Xray over HTTPS: the session looks like ordinary web traffic. Use it where WireGuard is blocked.</source>
        <translation>Xray поверх HTTPS: сеанс виглядає як звичайний вебтрафік. Використовуйте там, де WireGuard блокують.</translation>
    </message>
    <message>
        <source>VLESS through a CDN: the traffic rides along as regular requests to a popular site. Hardest to detect, but the slowest of the set.</source>
        <translation>VLESS через CDN: трафік іде як звичайні запити до популярного сайту. Найважче виявити, але це найповільніший варіант.</translation>
    </message>
    <message>
        <source>QUIC over UDP: keeps its speed on lossy links and high ping. Needs UDP not to be filtered.</source>
        <translation>QUIC поверх UDP: тримає швидкість у мережах із втратами та високим пінгом. Потрібно, щоб UDP не фільтрувався.</translation>
    </message>
    <message>
        <source>Switch the protocol with the pill in the server row — several pills mean the server speaks more than one. The choice applies at once and the tunnel re-dials.</source>
        <translation>Протокол перемикається плашкою в рядку сервера — кілька плашок означають, що сервер підтримує кілька протоколів. Вибір застосовується одразу, і тунель перепідключається.</translation>
    </message>
    <message>
        <source>Where the traffic goes</source>
        <translation>Куди йде трафік</translation>
    </message>
    <message>
        <source>Your device</source>
        <translation>Ваш пристрій</translation>
    </message>
    <message>
        <source>Velmorin app</source>
        <translation>Застосунок Velmorin</translation>
    </message>
    <message>
        <source>Entry</source>
        <translation>Вхід</translation>
    </message>
    <message>
        <source>the server that works best for you</source>
        <translation>сервер, який найкраще працює у вас</translation>
    </message>
    <message>
        <source>you choose it</source>
        <translation>обираєте ви</translation>
    </message>
    <message>
        <source>Routing</source>
        <translation>Маршрутизація</translation>
    </message>
    <message>
        <source>we find the best exit</source>
        <translation>ми знаходимо найкращий вихід</translation>
    </message>
    <message>
        <source>Sites and services of your country, exchanges</source>
        <translation>Сайти та сервіси вашої країни, біржі</translation>
    </message>
    <message>
        <source>via the RU exit</source>
        <translation>через вихід у РФ</translation>
    </message>
    <message>
        <source>State services, post, the capital&apos;s city portal, tax office</source>
        <translation>Держпослуги, пошта, портал столиці, податкова</translation>
    </message>
    <message>
        <source>via a separate exit — they reject our regular addresses</source>
        <translation>через окремий вихід — наші звичайні адреси вони не приймають</translation>
    </message>
    <message>
        <source>AI services (Claude, ChatGPT, Gemini)</source>
        <translation>ШІ-сервіси (Claude, ChatGPT, Gemini)</translation>
    </message>
    <message>
        <source>via the US</source>
        <translation>через США</translation>
    </message>
    <message>
        <source>Chinese AI (DeepSeek, Qwen, Kimi)</source>
        <translation>Китайські ШІ (DeepSeek, Qwen, Kimi)</translation>
    </message>
    <message>
        <source>straight from the server, faster and more stable</source>
        <translation>напряму з сервера, швидше і стабільніше</translation>
    </message>
    <message>
        <source>Everything else</source>
        <translation>Усе інше</translation>
    </message>
    <message>
        <source>straight from the server, no extra hops</source>
        <translation>напряму з сервера, без зайвих переходів</translation>
    </message>
    <message>
        <source>If an exit is down, the service will not open — we never silently switch you to another country, so you don&apos;t get banned.</source>
        <translation>Якщо вихід недоступний, сервіс не відкриється — ми ніколи не перемикаємо вас мовчки в іншу країну, щоб вас не заблокували.</translation>
    </message>
    <message>
        <source>Got it</source>
        <translation>Зрозуміло</translation>
    </message>
    <message>
        <source>Choose a server</source>
        <translation>Вибрати сервер</translation>
    </message>
</context>
<context>
    <name>PageServerTest</name>
    <message>
        <source>Speed Test</source>
        <translation>Тест швидкості</translation>
    </message>
    <message>
        <source>Copy the report</source>
        <translation>Скопіювати звіт</translation>
    </message>
    <message>
        <source>%1 of %2 measured</source>
        <translation>Виміряно %1 з %2</translation>
    </message>
    <message>
        <source>No pool</source>
        <translation>Без пулу</translation>
    </message>
    <message>
        <source>median %1 · %2</source>
        <translation>медіана %1 · %2</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 мс</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Мбіт/с</translation>
    </message>
    <message>
        <source>reachable %1 of %3 · speed measured %2 of %3</source>
        <translation>доступно %1 з %3 · швидкість виміряно в %2 з %3</translation>
    </message>
    <message>
        <source>Subscription %1</source>
        <translation>Підписка %1</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Зупинити</translation>
    </message>
    <message>
        <source>Disconnect and measure</source>
        <translation>Відключитися й виміряти</translation>
    </message>
    <message>
        <source>Measure</source>
        <translation>Виміряти</translation>
    </message>
    <message>
        <source>All subscriptions — pick one in the server list to test only it</source>
        <translation>Усі підписки — виберіть одну в списку серверів, щоб перевірити лише її</translation>
    </message>
    <message>
        <source>Servers outside subscriptions</source>
        <translation>Сервери поза підписками</translation>
    </message>
    <message>
        <source>speed only</source>
        <translation>лише швидкість</translation>
    </message>
    <message>
        <source>no answer</source>
        <translation>немає відповіді</translation>
    </message>
    <message>
        <source>lost %1 of %2</source>
        <translation>втрачено %1 з %2</translation>
    </message>
    <message>
        <source>jitter %1 ms</source>
        <translation>джитер %1 мс</translation>
    </message>
    <message>
        <source>stable</source>
        <translation>стабільно</translation>
    </message>
    <message>
        <source>no DNS</source>
        <translation>немає DNS</translation>
    </message>
    <message>
        <source>timeout</source>
        <translation>тайм-аут</translation>
    </message>
    <message>
        <source>refused</source>
        <translation>відмова</translation>
    </message>
    <message>
        <source>TLS error</source>
        <translation>помилка TLS</translation>
    </message>
    <message>
        <source>no test file</source>
        <translation>немає тестового файлу</translation>
    </message>
    <message>
        <source>node offline</source>
        <translation>вузол недоступний</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>збій</translation>
    </message>
    <message>
        <source>not measured</source>
        <translation>не виміряно</translation>
    </message>
    <message>
        <source>4K multi</source>
        <translation>4K на кілька екранів</translation>
    </message>
    <message>
        <source>4K</source>
        <translation>4K</translation>
    </message>
    <message>
        <source>Good 4K</source>
        <translation>Добрий 4K</translation>
    </message>
    <message>
        <source>HD</source>
        <translation>HD</translation>
    </message>
    <message>
        <source>Good HD</source>
        <translation>Добре HD</translation>
    </message>
    <message>
        <source>Calls</source>
        <translation>Дзвінки</translation>
    </message>
    <message>
        <source>Web</source>
        <translation>Веб</translation>
    </message>
    <message>
        <source>Weak</source>
        <translation>Слабко</translation>
    </message>
    <message>
        <source>Unstable: messaging only</source>
        <translation>Нестабільно: лише месенджери</translation>
    </message>
    <message>
        <source>lag</source>
        <translation>затримка</translation>
    </message>
    <message>
        <source>gaming</source>
        <translation>ігри</translation>
    </message>
    <message>
        <source>This subscription has no pooled nodes to test</source>
        <translation>У цій підписці немає вузлів пулу для перевірки</translation>
    </message>
    <message>
        <source>Preparing the protocol, then the test starts</source>
        <translation>Готуємо протокол, потім почнеться тест</translation>
    </message>
    <message>
        <source>Waiting for the VPN to go off, then the test starts by itself</source>
        <translation>Чекаємо на вимкнення VPN, потім тест почнеться сам</translation>
    </message>
    <message>
        <source>Stopped: the tunnel came up, so speed was not measured - disconnect and measure again</source>
        <translation>Зупинено: піднявся тунель, тому швидкість не виміряно — відключіться й виміряйте знову</translation>
    </message>
    <message>
        <source>Stopped: the app went to the background, and iOS pauses it mid-test - keep this screen open and measure again</source>
        <translation>Зупинено: застосунок пішов у фон, а iOS призупиняє його посеред тесту — тримайте цей екран відкритим і виміряйте знову</translation>
    </message>
    <message>
        <source>Disconnect first: with the tunnel up every probe goes through the exit</source>
        <translation>Спершу відключіться: за піднятого тунелю всі перевірки йдуть через вихід</translation>
    </message>
    <message>
        <source>Measured %1 of %2 addresses</source>
        <translation>Виміряно адрес: %1 з %2</translation>
    </message>
</context>
<context>
    <name>PageServerTestInfo</name>
    <message>
        <source>How the measurement works</source>
        <translation>Як влаштовано вимірювання</translation>
    </message>
    <message>
        <source>Two numbers per node: the handshake time and the download speed from the node itself</source>
        <translation>Два числа на вузол: час рукостискання і швидкість завантаження з самого вузла</translation>
    </message>
    <message>
        <source>Handshake, ms</source>
        <translation>Рукостискання, мс</translation>
    </message>
    <message>
        <source>A real connection attempt with the app&apos;s protocol, three tries averaged.</source>
        <translation>Справжня спроба підключення протоколом застосунку, середнє за трьома спробами.</translation>
    </message>
    <message>
        <source>Speed, Mbps</source>
        <translation>Швидкість, Мбіт/с</translation>
    </message>
    <message>
        <source>A download from the node itself in three rounds, averaged: the node&apos;s uplink, not the provider&apos;s or the tunnel&apos;s speed.</source>
        <translation>Завантаження з самого вузла у три раунди, середнє: це канал вузла, а не швидкість провайдера чи тунелю.</translation>
    </message>
    <message>
        <source>What the labels mean</source>
        <translation>Що означають мітки</translation>
    </message>
    <message>
        <source>4K needs about 50 Mbps per stream, HD about 10-25 Mbps; below that, web and messengers. A handshake under 60 ms is also marked as good for gaming.</source>
        <translation>Для 4K потрібно близько 50 Мбіт/с на потік, для HD — близько 10–25 Мбіт/с; нижче — веб і месенджери. Рукостискання швидше за 60 мс також позначається як придатне для ігор.</translation>
    </message>
    <message>
        <source>Jitter, ms</source>
        <translation>Джитер, мс</translation>
    </message>
    <message>
        <source>The spread between the fastest and the slowest of the three tries.</source>
        <translation>Розкид між найшвидшою і найповільнішою з трьох спроб.</translation>
    </message>
    <message>
        <source>Loss</source>
        <translation>Втрати</translation>
    </message>
    <message>
        <source>Tries that got no answer.</source>
        <translation>Спроби, що лишилися без відповіді.</translation>
    </message>
    <message>
        <source>Why the VPN has to be off</source>
        <translation>Чому VPN має бути вимкнено</translation>
    </message>
    <message>
        <source>The test runs from your device to the node directly. Through a tunnel both numbers would describe the exit server, not the path to the node you are choosing.</source>
        <translation>Тест іде з вашого пристрою прямо до вузла. Через тунель обидва числа описували б сервер виходу, а не шлях до вузла, який ви обираєте.</translation>
    </message>
</context>
<context>
    <name>PageSettings</name>
    <message>
        <source>Settings</source>
        <translation>Налаштування</translation>
    </message>
    <message>
        <source>Subscription</source>
        <translation>Підписка</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Застосунок</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Підключення</translation>
    </message>
    <message>
        <source>How it works</source>
        <translation>Як це працює</translation>
    </message>
    <message>
        <source>Split tunneling</source>
        <translation>Роздільне тунелювання</translation>
    </message>
    <message>
        <source>Diagnostics</source>
        <translation>Діагностика</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Підтримка</translation>
    </message>
    <message>
        <source>About QELV Velmorin</source>
        <translation>Про QELV Velmorin</translation>
    </message>
    <message>
        <source>Dev console</source>
        <translation>Консоль розробника</translation>
    </message>
    <message>
        <source>Close application</source>
        <translation>Закрити застосунок</translation>
    </message>
</context>
<context>
    <name>PageSettingsAbout</name>
    <message>
        <source>About QELV Velmorin</source>
        <translation>Про QELV Velmorin</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Підтримка</translation>
    </message>
    <message>
        <source>Questions and problems</source>
        <translation>Питання та проблеми</translation>
    </message>
    <message>
        <source>Contact us</source>
        <translation>Зв&apos;язатися з нами</translation>
    </message>
    <message>
        <source>Write to the team</source>
        <translation>Написати команді</translation>
    </message>
    <message>
        <source>Software version: %1</source>
        <translation>Версія програми: %1</translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation>Перевірити оновлення</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>Політика конфіденційності</translation>
    </message>
</context>
<context>
    <name>PageSettingsApiDevices</name>
    <message>
        <source>Are you sure you want to unlink this device?</source>
        <translation>Відв&apos;язати цей пристрій?</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Cannot unlink device during active connection</source>
        <translation>Не можна відв&apos;язати пристрій під час активного підключення</translation>
    </message>
    <message>
        <source>Active Devices</source>
        <translation>Активні пристрої</translation>
    </message>
    <message>
        <source> (current device)</source>
        <translation> (цей пристрій)</translation>
    </message>
    <message>
        <source>Support tag: </source>
        <translation>Тег підтримки: </translation>
    </message>
    <message>
        <source>Last updated: </source>
        <translation>Останнє оновлення: </translation>
    </message>
</context>
<context>
    <name>PageSettingsApiInstructions</name>
    <message>
        <source>How to connect on another device</source>
        <translation>Як підключитися на іншому пристрої</translation>
    </message>
    <message>
        <source>Setup guides on the QELV website</source>
        <translation>Інструкції з налаштування на сайті QELV</translation>
    </message>
</context>
<context>
    <name>PageSettingsApiNativeConfigs</name>
    <message>
        <source>Your previous configuration file will no longer work, and it will not be possible to connect using it</source>
        <translation>Попередній файл конфігурації перестане працювати, і підключитися з ним буде неможливо</translation>
    </message>
    <message>
        <source>Generate a new %1 configuration file?</source>
        <translation>Створити новий файл конфігурації для %1?</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Revoke the current %1 configuration file?</source>
        <translation>Відкликати поточний файл конфігурації для %1?</translation>
    </message>
    <message>
        <source>Save Velmorin config</source>
        <translation>Зберегти конфігурацію Velmorin</translation>
    </message>
    <message>
        <source>Config files (*.conf)</source>
        <translation>Файли конфігурації (*.conf)</translation>
    </message>
    <message>
        <source>Config file saved</source>
        <translation>Файл конфігурації збережено</translation>
    </message>
    <message>
        <source>The config has been revoked</source>
        <translation>Конфігурацію відкликано</translation>
    </message>
    <message>
        <source>Configuration Files</source>
        <translation>Файли конфігурації</translation>
    </message>
    <message>
        <source>For router setup or the Velmorin app</source>
        <translation>Для налаштування роутера або застосунку Velmorin</translation>
    </message>
    <message>
        <source>The configuration needs to be reissued</source>
        <translation>Конфігурацію потрібно випустити заново</translation>
    </message>
</context>
<context>
    <name>PageSettingsApiServerInfo</name>
    <message>
        <source>Saved — applies after you reconnect the VPN</source>
        <translation>Збережено — набуде чинності після перепідключення VPN</translation>
    </message>
    <message>
        <source>skipped — turned off by you</source>
        <translation>пропущено — вимкнено вами</translation>
    </message>
    <message>
        <source>off</source>
        <translation>вимк.</translation>
    </message>
    <message>
        <source>checking…</source>
        <translation>перевіряємо…</translation>
    </message>
    <message>
        <source>checking… · %1 ms last</source>
        <translation>перевіряємо… · минулого разу %1 мс</translation>
    </message>
    <message>
        <source>checking… · —</source>
        <translation>перевіряємо… · —</translation>
    </message>
    <message>
        <source>unreachable</source>
        <translation>недоступна</translation>
    </message>
    <message>
        <source>in use</source>
        <translation>використовується</translation>
    </message>
    <message>
        <source> ms · in use</source>
        <translation> мс · використовується</translation>
    </message>
    <message>
        <source> ms · available</source>
        <translation> мс · доступна</translation>
    </message>
    <message>
        <source> ms · cached · in use</source>
        <translation> мс · з кешу · використовується</translation>
    </message>
    <message>
        <source> ms · cached · available</source>
        <translation> мс · з кешу · доступна</translation>
    </message>
    <message>
        <source>unreachable · cached · in use</source>
        <translation>недоступна · з кешу · використовується</translation>
    </message>
    <message>
        <source>unreachable · cached</source>
        <translation>недоступна · з кешу</translation>
    </message>
    <message>
        <source>not checked — VPN is on</source>
        <translation>не перевірено — VPN увімкнено</translation>
    </message>
    <message>
        <source>not measured yet</source>
        <translation>ще не виміряно</translation>
    </message>
    <message>
        <source>VPN is on — turn it off to check all addresses. Address changes apply after you reconnect.</source>
        <translation>VPN увімкнено — вимкніть його, щоб перевірити всі адреси. Зміни адрес наберуть чинності після перепідключення.</translation>
    </message>
    <message>
        <source>VPN is on — turn it off to check all addresses.</source>
        <translation>VPN увімкнено — вимкніть його, щоб перевірити всі адреси.</translation>
    </message>
    <message>
        <source>Pool addresses — all of them are used by default. Turn off the ones your operator blocks.</source>
        <translation>Адреси пулу — типово використовуються всі. Вимкніть ті, що блокує ваш оператор.</translation>
    </message>
    <message>
        <source>Pool addresses — all of them are used by default.</source>
        <translation>Адреси пулу — типово використовуються всі.</translation>
    </message>
    <message>
        <source>Sending…</source>
        <translation>Надсилання…</translation>
    </message>
    <message>
        <source>Sent — thanks</source>
        <translation>Надіслано — дякуємо</translation>
    </message>
    <message>
        <source>Send failed: %1</source>
        <translation>Не вдалося надіслати: %1</translation>
    </message>
    <message>
        <source>Send this report to support</source>
        <translation>Надіслати цей звіт до підтримки</translation>
    </message>
    <message>
        <source>Cannot reload API config during active connection</source>
        <translation>Не можна оновити конфігурацію API під час активного підключення</translation>
    </message>
    <message>
        <source>Servers reloaded</source>
        <translation>Сервери оновлено</translation>
    </message>
    <message>
        <source>Failed to reload servers</source>
        <translation>Не вдалося оновити сервери</translation>
    </message>
    <message>
        <source>Subscription Status</source>
        <translation>Статус підписки</translation>
    </message>
    <message>
        <source>Connected devices</source>
        <translation>Підключені пристрої</translation>
    </message>
    <message>
        <source>Valid until</source>
        <translation>Діє до</translation>
    </message>
    <message>
        <source>Configurations have been updated for some countries. Download and install the updated configuration files</source>
        <translation>Конфігурації для деяких країн оновлено. Завантажте й установіть нові файли конфігурації</translation>
    </message>
    <message>
        <source>DNS (overridden)</source>
        <translation>DNS (замінено)</translation>
    </message>
    <message>
        <source>DNS</source>
        <translation>DNS</translation>
    </message>
    <message>
        <source>MTU (overridden)</source>
        <translation>MTU (замінено)</translation>
    </message>
    <message>
        <source>MTU</source>
        <translation>MTU</translation>
    </message>
    <message>
        <source>Tunnel IP</source>
        <translation>IP у тунелі</translation>
    </message>
    <message>
        <source>Turn on telemetry in Diagnostics to run the check</source>
        <translation>Увімкніть телеметрію в розділі «Діагностика», щоб запустити перевірку</translation>
    </message>
    <message>
        <source>Check current connection</source>
        <translation>Перевірити поточне підключення</translation>
    </message>
    <message>
        <source>Check available connections</source>
        <translation>Перевірити доступні підключення</translation>
    </message>
    <message>
        <source>Collecting tunnel metrics…</source>
        <translation>Збираємо показники тунелю…</translation>
    </message>
    <message>
        <source>Tunnel only: DNS through the tunnel, MTU, tunnel IP, session</source>
        <translation>Лише тунель: DNS через тунель, MTU, IP у тунелі, сеанс</translation>
    </message>
    <message>
        <source>Checking addresses…</source>
        <translation>Перевіряємо адреси…</translation>
    </message>
    <message>
        <source>Probes every address of this server: handshake, port, RTT</source>
        <translation>Перевіряє кожну адресу цього сервера: рукостискання, порт, RTT</translation>
    </message>
    <message>
        <source>Send to support</source>
        <translation>Надіслати до підтримки</translation>
    </message>
    <message>
        <source>Copy report</source>
        <translation>Скопіювати звіт</translation>
    </message>
    <message>
        <source>Same JSON as Send — paste it wherever you need</source>
        <translation>Той самий JSON, що й під час надсилання, — вставте куди потрібно</translation>
    </message>
    <message>
        <source>Report copied</source>
        <translation>Звіт скопійовано</translation>
    </message>
    <message>
        <source>Technical information</source>
        <translation>Технічна інформація</translation>
    </message>
    <message>
        <source>Connection country</source>
        <translation>Країна підключення</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>Протокол</translation>
    </message>
    <message>
        <source>Endpoint in use</source>
        <translation>Адреса, що використовується</translation>
    </message>
    <message>
        <source>Endpoint</source>
        <translation>Адреса</translation>
    </message>
    <message>
        <source>Domain</source>
        <translation>Домен</translation>
    </message>
    <message>
        <source>Port in use</source>
        <translation>Порт, що використовується</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Швидкість</translation>
    </message>
    <message>
        <source>Ping</source>
        <translation>Пінг</translation>
    </message>
    <message>
        <source>Copy technical information</source>
        <translation>Скопіювати технічну інформацію</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопійовано</translation>
    </message>
    <message>
        <source>Connection Link</source>
        <translation>Посилання для підключення</translation>
    </message>
    <message>
        <source>A link for another client that supports this protocol</source>
        <translation>Посилання для іншого клієнта, який підтримує цей протокол</translation>
    </message>
    <message>
        <source>Connection link</source>
        <translation>Посилання для підключення</translation>
    </message>
    <message>
        <source>Configuration Files</source>
        <translation>Файли конфігурації</translation>
    </message>
    <message>
        <source>WireGuard configuration file (INI) for routers and other clients</source>
        <translation>Файл конфігурації WireGuard (INI) для роутерів та інших клієнтів</translation>
    </message>
    <message>
        <source>Configuration file (INI)</source>
        <translation>Файл конфігурації (INI)</translation>
    </message>
    <message>
        <source>Share connection</source>
        <translation>Поділитися підключенням</translation>
    </message>
    <message>
        <source>A link for this server only, not the whole subscription</source>
        <translation>Посилання лише на цей сервер, а не на всю підписку</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Підтримка</translation>
    </message>
    <message>
        <source>Write to us, email, or Telegram</source>
        <translation>Напишіть нам, на пошту або в Telegram</translation>
    </message>
    <message>
        <source>How to connect on another device</source>
        <translation>Як підключитися на іншому пристрої</translation>
    </message>
    <message>
        <source>Show raw config</source>
        <translation>Показати вихідну конфігурацію</translation>
    </message>
    <message>
        <source>Raw JSON</source>
        <translation>Вихідний JSON</translation>
    </message>
    <message>
        <source>Reload API config</source>
        <translation>Оновити конфігурацію API</translation>
    </message>
    <message>
        <source>Reload API config?</source>
        <translation>Оновити конфігурацію API?</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
</context>
<context>
    <name>PageSettingsApiSubscriptionKey</name>
    <message>
        <source>Copy key</source>
        <translation>Скопіювати ключ</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопійовано</translation>
    </message>
    <message>
        <source>Copy short code: %1</source>
        <translation>Скопіювати короткий код: %1</translation>
    </message>
    <message>
        <source>Save key as a file</source>
        <translation>Зберегти ключ у файл</translation>
    </message>
    <message>
        <source>Save Velmorin config</source>
        <translation>Зберегти конфігурацію Velmorin</translation>
    </message>
    <message>
        <source>Config files (*.vpn)</source>
        <translation>Файли конфігурації (*.vpn)</translation>
    </message>
    <message>
        <source>Show key text</source>
        <translation>Показати текст ключа</translation>
    </message>
    <message>
        <source>To read the QR code in the Velmorin app, tap + in the main menu → &apos;QR code&apos;</source>
        <translation>Щоб зчитати QR-код у застосунку Velmorin, натисніть + у головному меню → «QR-код»</translation>
    </message>
</context>
<context>
    <name>PageSettingsApiSupport</name>
    <message>
        <source>This link can&apos;t be opened</source>
        <translation>Це посилання не можна відкрити</translation>
    </message>
    <message>
        <source>Report copied — paste it into the support chat</source>
        <translation>Звіт скопійовано — вставте його в чат підтримки</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Підтримка</translation>
    </message>
    <message>
        <source>Our technical support specialists are available to assist you at any time</source>
        <translation>Наші фахівці технічної підтримки готові допомогти вам будь-коли</translation>
    </message>
    <message>
        <source>Telegram</source>
        <translation>Telegram</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>Ел. пошта</translation>
    </message>
    <message>
        <source>Email Billing &amp; Orders</source>
        <translation>Пошта щодо оплати й замовлень</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>Сайт</translation>
    </message>
    <message>
        <source>Write to us</source>
        <translation>Напишіть нам</translation>
    </message>
    <message>
        <source>What went wrong?</source>
        <translation>Що пішло не так?</translation>
    </message>
    <message>
        <source>Attach connection report</source>
        <translation>Додати звіт про підключення</translation>
    </message>
    <message>
        <source>Adds diagnostics: your addresses, handshake results, MTU and config. No browsing history, no traffic contents.</source>
        <translation>Додає діагностику: ваші адреси, результати рукостискань, MTU і конфігурацію. Без історії відвідувань і вмісту трафіку.</translation>
    </message>
    <message>
        <source>Support tag</source>
        <translation>Тег підтримки</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопійовано</translation>
    </message>
    <message>
        <source>Sending…</source>
        <translation>Надсилання…</translation>
    </message>
    <message>
        <source>Send feedback</source>
        <translation>Надіслати відгук</translation>
    </message>
</context>
<context>
    <name>PageSettingsAppSplitTunneling</name>
    <message>
        <source>Remove </source>
        <translation>Видалити </translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Select the application&apos;s .exe file</source>
        <translation>Виберіть .exe-файл застосунку</translation>
    </message>
    <message>
        <source>Programs (*.exe)</source>
        <translation>Програми (*.exe)</translation>
    </message>
    <message>
        <source>Cannot change split tunneling settings during active connection</source>
        <translation>Не можна змінювати роздільне тунелювання під час активного підключення</translation>
    </message>
    <message>
        <source>App split tunneling</source>
        <translation>Роздільне тунелювання застосунків</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Режим</translation>
    </message>
    <message>
        <source>Only &quot;Apps from the list should not have access via VPN&quot; mode is available on Windows</source>
        <translation>У Windows доступний лише режим «Застосунки зі списку не мають працювати через VPN»</translation>
    </message>
    <message>
        <source>Only the apps from the list should have access via VPN</source>
        <translation>Лише застосунки зі списку мають працювати через VPN</translation>
    </message>
    <message>
        <source>Apps from the list should not have access via VPN</source>
        <translation>Застосунки зі списку не мають працювати через VPN</translation>
    </message>
    <message>
        <source>application name</source>
        <translation>назва застосунку</translation>
    </message>
</context>
<context>
    <name>PageSettingsApplication</name>
    <message>
        <source>Cannot reload configuration during active connection</source>
        <translation>Не можна оновити конфігурацію під час активного підключення</translation>
    </message>
    <message>
        <source>Cannot reset settings during active connection</source>
        <translation>Не можна скинути налаштування під час активного підключення</translation>
    </message>
    <message>
        <source>Servers reloaded</source>
        <translation>Сервери оновлено</translation>
    </message>
    <message>
        <source>Failed to reload servers</source>
        <translation>Не вдалося оновити сервери</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Застосунок</translation>
    </message>
    <message>
        <source>Subscription ID</source>
        <translation>ID підписки</translation>
    </message>
    <message>
        <source>not set</source>
        <translation>не задано</translation>
    </message>
    <message>
        <source>Subscription ID copied</source>
        <translation>ID підписки скопійовано</translation>
    </message>
    <message>
        <source>Auto-update server list</source>
        <translation>Автооновлення списку серверів</translation>
    </message>
    <message>
        <source>Periodically checks the server catalog version and refreshes the list only when it changed on the server.</source>
        <translation>Періодично перевіряє версію каталогу серверів і оновлює список, лише якщо він змінився на сервері.</translation>
    </message>
    <message>
        <source>Experimental features</source>
        <translation>Експериментальні функції</translation>
    </message>
    <message>
        <source>Experimental features list. Currently one item: service-based split tunneling. May work poorly — enable at your own risk.</source>
        <translation>Список експериментальних функцій. Зараз у ньому одна: роздільне тунелювання за сервісами. Може працювати погано — вмикайте на власний ризик.</translation>
    </message>
    <message>
        <source>Allow switch off endpoints</source>
        <translation>Дозволити вимикати адреси</translation>
    </message>
    <message>
        <source>Adds a per-address switch to the server card, so an address your operator blocks can be turned off. On by default.</source>
        <translation>Додає до картки сервера перемикач для кожної адреси, щоб вимкнути адресу, яку блокує ваш оператор. Типово увімкнено.</translation>
    </message>
    <message>
        <source>Check the tunnel after connecting</source>
        <translation>Перевіряти тунель після підключення</translation>
    </message>
    <message>
        <source>Right after a connection is up, resolves a name through the tunnel. Catches the case where the handshake succeeded but data does not flow. On by default.</source>
        <translation>Одразу після підключення розв&apos;язує ім&apos;я через тунель. Виявляє випадок, коли рукостискання вдалося, а дані не йдуть. Типово увімкнено.</translation>
    </message>
    <message>
        <source>Keep reconnecting</source>
        <translation>Перепідключатися без зупинки</translation>
    </message>
    <message>
        <source>If the connection fails or the internet disappears, keep retrying with a growing delay until you press Cancel — the app reconnects by itself when the network is back. On by default; when disabled, a failed attempt stops with an error.</source>
        <translation>Якщо підключення не вдалося або зник інтернет, пробувати знову зі зростаючою паузою, доки ви не натиснете «Скасувати», — застосунок сам перепідключиться, коли мережа повернеться. Типово увімкнено; якщо вимкнути, невдала спроба завершиться помилкою.</translation>
    </message>
    <message>
        <source>Auto start</source>
        <translation>Автозапуск</translation>
    </message>
    <message>
        <source>Launch the application every time the device is starts</source>
        <translation>Запускати застосунок під час кожного ввімкнення пристрою</translation>
    </message>
    <message>
        <source>Auto connect</source>
        <translation>Автопідключення</translation>
    </message>
    <message>
        <source>Connect to VPN on app start</source>
        <translation>Підключатися до VPN під час запуску застосунку</translation>
    </message>
    <message>
        <source>Start minimized</source>
        <translation>Запускати згорнутим</translation>
    </message>
    <message>
        <source>Launch application minimized (works with autostart option turned on)</source>
        <translation>Запускати застосунок згорнутим (працює з увімкненим автозапуском)</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Мова</translation>
    </message>
    <message>
        <source>Dark mode</source>
        <translation>Темна тема</translation>
    </message>
    <message>
        <source>Use dark mode</source>
        <translation>Використовувати темну тему</translation>
    </message>
    <message>
        <source>Reload all servers from subscription</source>
        <translation>Заново завантажити всі сервери підписки</translation>
    </message>
    <message>
        <source>Reload all servers from subscription?</source>
        <translation>Заново завантажити всі сервери підписки?</translation>
    </message>
    <message>
        <source>All servers from the current subscription will be removed and downloaded again. Use this if servers stopped working after an update.</source>
        <translation>Усі сервери поточної підписки буде видалено й завантажено заново. Скористайтеся цим, якщо сервери перестали працювати після оновлення.</translation>
    </message>
    <message>
        <source>Reload</source>
        <translation>Завантажити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Reset settings and remove all data from the application</source>
        <translation>Скинути налаштування й видалити всі дані застосунку</translation>
    </message>
    <message>
        <source>All settings will be reset to default. All installed Velmorin services will still remain on the server.</source>
        <translation>Усі налаштування буде скинуто до типових значень. Усі встановлені сервіси Velmorin залишаться на сервері.</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
</context>
<context>
    <name>PageSettingsBackup</name>
    <message>
        <source>Backup files (*.backup)</source>
        <translation>Файли резервних копій (*.backup)</translation>
    </message>
    <message>
        <source>Save backup file</source>
        <translation>Зберегти файл резервної копії</translation>
    </message>
    <message>
        <source>Backup file saved</source>
        <translation>Резервну копію збережено</translation>
    </message>
    <message>
        <source>Import settings from a backup file?</source>
        <translation>Імпортувати налаштування з резервної копії?</translation>
    </message>
    <message>
        <source>All current settings will be reset</source>
        <translation>Усі поточні налаштування буде скинуто</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Cannot restore backup settings during active connection</source>
        <translation>Не можна відновити налаштування з резервної копії під час активного підключення</translation>
    </message>
    <message>
        <source>Back up your configuration</source>
        <translation>Резервна копія конфігурації</translation>
    </message>
    <message>
        <source>You can save your settings to a backup file to restore them the next time you install the application.</source>
        <translation>Ви можете зберегти налаштування у файл резервної копії, щоб відновити їх під час наступного встановлення застосунку.</translation>
    </message>
    <message>
        <source>The backup will contain your passwords and private keys for all servers added to Velmorin. Keep this information in a secure place.</source>
        <translation>Резервна копія міститиме ваші паролі та закриті ключі всіх серверів, доданих до Velmorin. Зберігайте її в надійному місці.</translation>
    </message>
    <message>
        <source>Make a backup</source>
        <translation>Створити резервну копію</translation>
    </message>
    <message>
        <source>Restore from backup</source>
        <translation>Відновити з резервної копії</translation>
    </message>
    <message>
        <source>Open backup file</source>
        <translation>Відкрити файл резервної копії</translation>
    </message>
</context>
<context>
    <name>PageSettingsConnection</name>
    <message>
        <source>Saved — applies after you reconnect the VPN</source>
        <translation>Збережено — набуде чинності після перепідключення VPN</translation>
    </message>
    <message>
        <source>Auto (from server)</source>
        <translation>Авто (із сервера)</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Підключення</translation>
    </message>
    <message>
        <source>Change DNS</source>
        <translation>Змінити DNS</translation>
    </message>
    <message>
        <source>Overrides server DNS for every connection. Applies after reconnect.</source>
        <translation>Замінює DNS сервера для кожного підключення. Набуває чинності після перепідключення.</translation>
    </message>
    <message>
        <source>Primary DNS</source>
        <translation>Основний DNS</translation>
    </message>
    <message>
        <source>Secondary DNS</source>
        <translation>Додатковий DNS</translation>
    </message>
    <message>
        <source>Save DNS</source>
        <translation>Зберегти DNS</translation>
    </message>
    <message>
        <source>Change MTU</source>
        <translation>Змінити MTU</translation>
    </message>
    <message>
        <source>Overrides server MTU for WireGuard/OstreloWG. Applies after reconnect.</source>
        <translation>Замінює MTU сервера для WireGuard/OstreloWG. Набуває чинності після перепідключення.</translation>
    </message>
    <message>
        <source>MTU value</source>
        <translation>Значення MTU</translation>
    </message>
    <message>
        <source>Save MTU</source>
        <translation>Зберегти MTU</translation>
    </message>
    <message>
        <source>Route local network through VPN</source>
        <translation>Спрямовувати локальну мережу через VPN</translation>
    </message>
    <message>
        <source>When off, devices in your local network (SSH, printers, shared folders) stay reachable while the VPN is on. Applies on the next connection.</source>
        <translation>Коли вимкнено, пристрої вашої локальної мережі (SSH, принтери, спільні теки) залишаються доступними з увімкненим VPN. Набуває чинності під час наступного підключення.</translation>
    </message>
    <message>
        <source>KillSwitch</source>
        <translation>KillSwitch</translation>
    </message>
    <message>
        <source>Blocks network connections without VPN</source>
        <translation>Блокує мережеві підключення без VPN</translation>
    </message>
    <message>
        <source>Use VelmorinDNS</source>
        <translation>Використовувати VelmorinDNS</translation>
    </message>
    <message>
        <source>If VelmorinDNS is installed on the server</source>
        <translation>Якщо VelmorinDNS встановлено на сервері</translation>
    </message>
</context>
<context>
    <name>PageSettingsDns</name>
    <message>
        <source>DNS servers</source>
        <translation>DNS-сервери</translation>
    </message>
    <message>
        <source>If VelmorinDNS is not used or installed</source>
        <translation>Якщо VelmorinDNS не використовується або не встановлений</translation>
    </message>
    <message>
        <source>Default server does not support custom DNS</source>
        <translation>Типовий сервер не підтримує власний DNS</translation>
    </message>
    <message>
        <source>Primary DNS</source>
        <translation>Основний DNS</translation>
    </message>
    <message>
        <source>Secondary DNS</source>
        <translation>Додатковий DNS</translation>
    </message>
    <message>
        <source>Restore default</source>
        <translation>Відновити типові</translation>
    </message>
    <message>
        <source>Restore default DNS settings?</source>
        <translation>Відновити типові налаштування DNS?</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Settings have been reset</source>
        <translation>Налаштування скинуто</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Зберегти</translation>
    </message>
    <message>
        <source>Settings saved</source>
        <translation>Налаштування збережено</translation>
    </message>
</context>
<context>
    <name>PageSettingsKillSwitch</name>
    <message>
        <source>KillSwitch</source>
        <translation>KillSwitch</translation>
    </message>
    <message>
        <source>Enable to ensure network traffic goes through a secure VPN tunnel, preventing accidental exposure of your IP and DNS queries if the connection drops</source>
        <translation>Увімкніть, щоб мережевий трафік ішов лише через захищений VPN-тунель і ваша IP-адреса та DNS-запити випадково не розкрилися в разі обриву зв&apos;язку</translation>
    </message>
    <message>
        <source>KillSwitch settings cannot be changed during an active connection</source>
        <translation>Налаштування KillSwitch не можна змінювати під час активного підключення</translation>
    </message>
    <message>
        <source>Soft KillSwitch</source>
        <translation>М&apos;який KillSwitch</translation>
    </message>
    <message>
        <source>Internet access is blocked if the VPN disconnects unexpectedly</source>
        <translation>Доступ до інтернету блокується, якщо VPN несподівано відключиться</translation>
    </message>
    <message>
        <source>Strict KillSwitch</source>
        <translation>Суворий KillSwitch</translation>
    </message>
    <message>
        <source>Internet connection is blocked even when VPN is turned off manually or hasn&apos;t started</source>
        <translation>Інтернет блокується, навіть коли VPN вимкнено вручну або ще не запущено</translation>
    </message>
    <message>
        <source>Just a little heads-up</source>
        <translation>Невеличке попередження</translation>
    </message>
    <message>
        <source>If the VPN disconnects or drops while Strict KillSwitch is enabled, internet access will be blocked. To restore access, reconnect VPN or disable/change the KillSwitch.</source>
        <translation>Якщо з увімкненим суворим KillSwitch VPN відключиться або обірветься, доступ до інтернету буде заблоковано. Щоб повернути доступ, знову підключіть VPN або вимкніть чи змініть KillSwitch.</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>DNS Exceptions</source>
        <translation>Винятки DNS</translation>
    </message>
    <message>
        <source>DNS servers listed here will remain accessible when KillSwitch is active</source>
        <translation>DNS-сервери з цього списку залишаться доступними з увімкненим KillSwitch</translation>
    </message>
</context>
<context>
    <name>PageSettingsKillSwitchExceptions</name>
    <message>
        <source>Address files (*.json)</source>
        <translation>Файли адрес (*.json)</translation>
    </message>
    <message>
        <source>Save addresses</source>
        <translation>Зберегти адреси</translation>
    </message>
    <message>
        <source>Open address file</source>
        <translation>Відкрити файл адрес</translation>
    </message>
    <message>
        <source>DNS Exceptions</source>
        <translation>Винятки DNS</translation>
    </message>
    <message>
        <source>DNS servers listed here will remain accessible when KillSwitch is active</source>
        <translation>DNS-сервери з цього списку залишаться доступними з увімкненим KillSwitch</translation>
    </message>
    <message>
        <source>Delete </source>
        <translation>Видалити </translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>IPv4 address</source>
        <translation>IPv4-адреса</translation>
    </message>
    <message>
        <source>Import / Export addresses</source>
        <translation>Імпорт та експорт адрес</translation>
    </message>
    <message>
        <source>Save address list</source>
        <translation>Зберегти список адрес</translation>
    </message>
    <message>
        <source>Replace address list</source>
        <translation>Замінити список адрес</translation>
    </message>
    <message>
        <source>Add imported addresses to existing ones</source>
        <translation>Додати імпортовані адреси до наявних</translation>
    </message>
</context>
<context>
    <name>PageSettingsLocalSubnets</name>
    <message>
        <source>Delete </source>
        <translation>Видалити </translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Additional options</source>
        <translation>Додаткові параметри</translation>
    </message>
    <message>
        <source>Local subnets</source>
        <translation>Локальні підмережі</translation>
    </message>
    <message>
        <source>Subnets listed here always bypass the VPN — they stay reachable even when the kill switch is on. The change is applied on the next connection.</source>
        <translation>Підмережі з цього списку завжди йдуть в обхід VPN — вони доступні навіть з увімкненим kill switch. Зміна набуде чинності під час наступного підключення.</translation>
    </message>
    <message>
        <source>192.168.0.0/16 or 10.0.0.1</source>
        <translation>192.168.0.0/16 або 10.0.0.1</translation>
    </message>
    <message>
        <source>Clear the list</source>
        <translation>Очистити список</translation>
    </message>
</context>
<context>
    <name>PageSettingsLogging</name>
    <message>
        <source>Save</source>
        <translation>Зберегти</translation>
    </message>
    <message>
        <source>Logs files (*.log)</source>
        <translation>Файли журналів (*.log)</translation>
    </message>
    <message>
        <source>Logs file saved</source>
        <translation>Файл журналу збережено</translation>
    </message>
    <message>
        <source>VPN is on — turn off the VPN to check all servers. Through a tunnel the probe measures the tunnel, not the servers.</source>
        <translation>VPN увімкнено — вимкніть VPN, щоб перевірити всі сервери. Через тунель перевірка вимірює тунель, а не сервери.</translation>
    </message>
    <message>
        <source>Probing %1 of %2… tap to cancel</source>
        <translation>Перевіряємо %1 з %2… натисніть, щоб скасувати</translation>
    </message>
    <message>
        <source>Scan ready — send it below or copy to clipboard</source>
        <translation>Перевірку завершено — надішліть її нижче або скопіюйте в буфер обміну</translation>
    </message>
    <message>
        <source>Probe every address of every server in your subscription</source>
        <translation>Перевірити кожну адресу кожного сервера вашої підписки</translation>
    </message>
    <message>
        <source>Sending…</source>
        <translation>Надсилання…</translation>
    </message>
    <message>
        <source>Uploads this scan with your account tag</source>
        <translation>Надсилає цю перевірку з тегом вашого облікового запису</translation>
    </message>
    <message>
        <source>never</source>
        <translation>ніколи</translation>
    </message>
    <message>
        <source>Diagnostics</source>
        <translation>Діагностика</translation>
    </message>
    <message>
        <source>Logs are stored only on this device. Enable log saving in case of application malfunction. By default, logging functionality is disabled.</source>
        <translation>Журнали зберігаються лише на цьому пристрої. Увімкніть збереження журналів, якщо застосунок працює неправильно. Типово журналювання вимкнено.</translation>
    </message>
    <message>
        <source>Enable logs</source>
        <translation>Увімкнути журнали</translation>
    </message>
    <message>
        <source>Share network telemetry</source>
        <translation>Ділитися мережевою телеметрією</translation>
    </message>
    <message>
        <source>Probes how this device reaches our servers (DNS, ping, ports) and lets you send the result to support. Collected on this device only, sent only when you tap</source>
        <translation>Перевіряє, як цей пристрій досягає наших серверів (DNS, пінг, порти), і дає змогу надіслати результат до підтримки. Збирається лише на цьому пристрої, надсилається лише після натискання</translation>
    </message>
    <message>
        <source>Send to support</source>
        <translation>Надіслати до підтримки</translation>
    </message>
    <message>
        <source>. Off by default.</source>
        <translation>. Типово вимкнено.</translation>
    </message>
    <message>
        <source>Show server ping values</source>
        <translation>Показувати пінг серверів</translation>
    </message>
    <message>
        <source>By default the server list shows only a colored status dot. Enable to see the exact latency in milliseconds and the current speed on the main screen.</source>
        <translation>Типово список серверів показує лише кольорову крапку стану. Увімкніть, щоб бачити точну затримку в мілісекундах і поточну швидкість на головному екрані.</translation>
    </message>
    <message>
        <source>Check all servers again</source>
        <translation>Перевірити всі сервери знову</translation>
    </message>
    <message>
        <source>Check all servers</source>
        <translation>Перевірити всі сервери</translation>
    </message>
    <message>
        <source>Send scan to support</source>
        <translation>Надіслати перевірку до підтримки</translation>
    </message>
    <message>
        <source>Copy scan to clipboard</source>
        <translation>Скопіювати перевірку в буфер обміну</translation>
    </message>
    <message>
        <source>Same text as the upload — paste it in the chat if sending fails</source>
        <translation>Той самий текст, що й під час надсилання, — вставте його в чат, якщо надіслати не вдалося</translation>
    </message>
    <message>
        <source>Scan copied to clipboard</source>
        <translation>Перевірку скопійовано в буфер обміну</translation>
    </message>
    <message>
        <source>Last auto report</source>
        <translation>Останній автозвіт</translation>
    </message>
    <message>
        <source>Clear logs</source>
        <translation>Очистити журнали</translation>
    </message>
    <message>
        <source>Clear logs?</source>
        <translation>Очистити журнали?</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Logs have been cleaned up</source>
        <translation>Журнали очищено</translation>
    </message>
    <message>
        <source>Client logs</source>
        <translation>Журнали клієнта</translation>
    </message>
    <message>
        <source>Velmorin logs</source>
        <translation>Журнали Velmorin</translation>
    </message>
    <message>
        <source>Service logs</source>
        <translation>Журнали служби</translation>
    </message>
    <message>
        <source>Velmorin-service logs</source>
        <translation>Журнали Velmorin-service</translation>
    </message>
    <message>
        <source>Open logs folder</source>
        <translation>Відкрити теку журналів</translation>
    </message>
    <message>
        <source>Export logs</source>
        <translation>Експортувати журнали</translation>
    </message>
</context>
<context>
    <name>PageSettingsRuAppsHelp</name>
    <message>
        <source>Bank and marketplace apps</source>
        <translation>Банківські застосунки та маркетплейси</translation>
    </message>
    <message>
        <source>Ozon, Wildberries, banks and Gosuslugi detect VPN and may restrict access</source>
        <translation>Ozon, Wildberries, банки й Госуслуги розпізнають VPN і можуть обмежувати доступ</translation>
    </message>
    <message>
        <source>Enable the «Online Banking» and/or «RU services» presets in site split tunneling — their traffic will go directly, bypassing the VPN.</source>
        <translation>Увімкніть набори «Онлайн-банкінг» і/або «Російські сервіси» в роздільному тунелюванні сайтів — їхній трафік піде напряму, в обхід VPN.</translation>
    </message>
    <message>
        <source>If an app still refuses to work, the only remaining option is to pause the VPN while using it — some apps detect the VPN interface itself, which cannot be hidden on this platform.</source>
        <translation>Якщо застосунок усе одно відмовляється працювати, лишається тільки призупинити VPN на час його використання — деякі застосунки розпізнають сам VPN-інтерфейс, а приховати його на цій платформі не можна.</translation>
    </message>
</context>
<context>
    <name>PageSettingsServerData</name>
    <message>
        <source>Cannot remove server during active connection</source>
        <translation>Не можна видалити сервер під час активного підключення</translation>
    </message>
    <message>
        <source>Cannot reset API config during active connection</source>
        <translation>Не можна скинути конфігурацію API під час активного підключення</translation>
    </message>
    <message>
        <source>Remove server from application</source>
        <translation>Видалити сервер із застосунку</translation>
    </message>
    <message>
        <source>Do you want to remove the server from application?</source>
        <translation>Видалити сервер із застосунку?</translation>
    </message>
    <message>
        <source>All installed Velmorin services will still remain on the server.</source>
        <translation>Усі встановлені сервіси Velmorin залишаться на сервері.</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Reset API config</source>
        <translation>Скинути конфігурацію API</translation>
    </message>
    <message>
        <source>Do you want to reset API config?</source>
        <translation>Скинути конфігурацію API?</translation>
    </message>
</context>
<context>
    <name>PageSettingsServerInfo</name>
    <message>
        <source>Rename</source>
        <translation>Перейменувати</translation>
    </message>
</context>
<context>
    <name>PageSettingsServersList</name>
    <message>
        <source>Servers</source>
        <translation>Сервери</translation>
    </message>
    <message>
        <source>How it works</source>
        <translation>Як це працює</translation>
    </message>
    <message>
        <source>Measure ping</source>
        <translation>Виміряти пінг</translation>
    </message>
    <message>
        <source>Reload servers</source>
        <translation>Оновити сервери</translation>
    </message>
    <message>
        <source>Add server</source>
        <translation>Додати сервер</translation>
    </message>
</context>
<context>
    <name>PageSettingsShare</name>
    <message>
        <source>Enter a name for this link</source>
        <translation>Введіть назву для цього посилання</translation>
    </message>
    <message>
        <source>Revoke this link?</source>
        <translation>Відкликати це посилання?</translation>
    </message>
    <message>
        <source>The person you shared this connection with will immediately lose access to it</source>
        <translation>Людина, з якою ви поділилися цим підключенням, одразу втратить до нього доступ</translation>
    </message>
    <message>
        <source>Revoke</source>
        <translation>Відкликати</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопійовано</translation>
    </message>
    <message>
        <source>Link revoked</source>
        <translation>Посилання відкликано</translation>
    </message>
    <message>
        <source>Share connection</source>
        <translation>Поділитися підключенням</translation>
    </message>
    <message>
        <source>Only %1. The rest of the subscription stays on your account.</source>
        <translation>Лише %1. Решта підписки залишається у вашому обліковому записі.</translation>
    </message>
    <message>
        <source>Friend&apos;s name</source>
        <translation>Ім&apos;я друга</translation>
    </message>
    <message>
        <source>For example, Mom&apos;s phone</source>
        <translation>Наприклад, телефон мами</translation>
    </message>
    <message>
        <source>Create link</source>
        <translation>Створити посилання</translation>
    </message>
    <message>
        <source>Your link is ready</source>
        <translation>Ваше посилання готове</translation>
    </message>
    <message>
        <source>Active links</source>
        <translation>Активні посилання</translation>
    </message>
    <message>
        <source>You haven&apos;t shared this connection yet</source>
        <translation>Ви ще не ділилися цим підключенням</translation>
    </message>
    <message>
        <source>Shared link</source>
        <translation>Спільне посилання</translation>
    </message>
</context>
<context>
    <name>PageSettingsSplitPresets</name>
    <message>
        <source>Service-based split tunneling</source>
        <translation>Роздільне тунелювання за сервісами</translation>
    </message>
    <message>
        <source>Selected services are routed opposite to the default connection: bypass VPN when everything goes through it, or via VPN when the default is direct. Changes apply on the next connection.</source>
        <translation>Вибрані сервіси йдуть протилежно до типового підключення: в обхід VPN, коли через нього йде все, або через VPN, коли типово все напряму. Зміни наберуть чинності під час наступного підключення.</translation>
    </message>
    <message>
        <source>Experimental feature — may work poorly on some networks.</source>
        <translation>Експериментальна функція — у деяких мережах може працювати погано.</translation>
    </message>
    <message>
        <source>VPN is connected — changes will apply on the next connection</source>
        <translation>VPN підключено — зміни наберуть чинності під час наступного підключення</translation>
    </message>
    <message>
        <source>Current direction: everything goes through VPN, selected services bypass it</source>
        <translation>Поточний напрямок: усе йде через VPN, вибрані сервіси — в обхід</translation>
    </message>
    <message>
        <source>Current direction: only selected sites and services go through VPN</source>
        <translation>Поточний напрямок: через VPN ідуть лише вибрані сайти та сервіси</translation>
    </message>
    <message>
        <source>No services available yet. They will appear after the subscription sync.</source>
        <translation>Сервісів поки немає. Вони з&apos;являться після синхронізації підписки.</translation>
    </message>
</context>
<context>
    <name>PageSettingsSplitTunneling</name>
    <message>
        <source>Sites files (*.json)</source>
        <translation>Файли сайтів (*.json)</translation>
    </message>
    <message>
        <source>Remove </source>
        <translation>Видалити </translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Open sites file</source>
        <translation>Відкрити файл сайтів</translation>
    </message>
    <message>
        <source>Save sites</source>
        <translation>Зберегти сайти</translation>
    </message>
    <message>
        <source>Clear site list?</source>
        <translation>Очистити список сайтів?</translation>
    </message>
    <message>
        <source>All sites will be removed from list.</source>
        <translation>Усі сайти буде видалено зі списку.</translation>
    </message>
    <message>
        <source>Default server does not support split tunneling function</source>
        <translation>Типовий сервер не підтримує роздільне тунелювання</translation>
    </message>
    <message>
        <source>Additional options</source>
        <translation>Додаткові параметри</translation>
    </message>
    <message>
        <source>Site-based split tunneling</source>
        <translation>Роздільне тунелювання сайтів</translation>
    </message>
    <message>
        <source>Addresses from the list should not be accessed via VPN</source>
        <translation>Адреси зі списку не мають відкриватися через VPN</translation>
    </message>
    <message>
        <source>Only the sites listed here will be accessed through the VPN</source>
        <translation>Лише сайти з цього списку відкриватимуться через VPN</translation>
    </message>
    <message>
        <source>VPN is connected — changes will apply on the next connection</source>
        <translation>VPN підключено — зміни наберуть чинності під час наступного підключення</translation>
    </message>
    <message>
        <source>Local subnets always bypassing the VPN</source>
        <translation>Локальні підмережі завжди в обхід VPN</translation>
    </message>
    <message>
        <source>Bank and marketplace apps don&apos;t work?</source>
        <translation>Не працюють банківські застосунки та маркетплейси?</translation>
    </message>
    <message>
        <source>Sites</source>
        <translation>Сайти</translation>
    </message>
    <message>
        <source>website or IP</source>
        <translation>сайт або IP</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Імпорт</translation>
    </message>
    <message>
        <source>Save site list</source>
        <translation>Зберегти список сайтів</translation>
    </message>
    <message>
        <source>Clear site list</source>
        <translation>Очистити список сайтів</translation>
    </message>
    <message>
        <source>Import a list of sites</source>
        <translation>Імпорт списку сайтів</translation>
    </message>
    <message>
        <source>Replace site list</source>
        <translation>Замінити список сайтів</translation>
    </message>
    <message>
        <source>Add imported sites to existing ones</source>
        <translation>Додати імпортовані сайти до наявних</translation>
    </message>
</context>
<context>
    <name>PageSettingsSplitTunnelingOverview</name>
    <message>
        <source>Split tunneling</source>
        <translation>Роздільне тунелювання</translation>
    </message>
    <message>
        <source>Allows you to connect to some sites or applications through a VPN connection and bypass others</source>
        <translation>Дає змогу відкривати одні сайти чи застосунки через VPN, а інші — в обхід</translation>
    </message>
    <message>
        <source>Split tunneling on the server</source>
        <translation>Роздільне тунелювання на сервері</translation>
    </message>
    <message>
        <source>Enabled 
Can&apos;t be disabled for current server</source>
        <translation>Увімкнено 
Не можна вимкнути для поточного сервера</translation>
    </message>
    <message>
        <source>Site and service split tunneling</source>
        <translation>Роздільне тунелювання сайтів і сервісів</translation>
    </message>
    <message>
        <source>Manage the site list</source>
        <translation>Керувати списком сайтів</translation>
    </message>
    <message>
        <source>Manage the service list</source>
        <translation>Керувати списком сервісів</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>Увімкнено</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Вимкнено</translation>
    </message>
    <message>
        <source>App-based split tunneling</source>
        <translation>Роздільне тунелювання застосунків</translation>
    </message>
    <message>
        <source>Manage the app list</source>
        <translation>Керувати списком застосунків</translation>
    </message>
</context>
<context>
    <name>PageSettingsSubscriptions</name>
    <message>
        <source>Copied</source>
        <translation>Скопійовано</translation>
    </message>
    <message>
        <source>expired</source>
        <translation>минула</translation>
    </message>
    <message>
        <source>unlimited</source>
        <translation>без обмежень</translation>
    </message>
    <message>
        <source>Subscription</source>
        <translation>Підписка</translation>
    </message>
    <message>
        <source>Every subscription this device is linked to</source>
        <translation>Усі підписки, до яких прив&apos;язано цей пристрій</translation>
    </message>
    <message>
        <source>No subscriptions found on this device</source>
        <translation>На цьому пристрої підписок не знайдено</translation>
    </message>
    <message>
        <source>Subscription ID</source>
        <translation>ID підписки</translation>
    </message>
    <message>
        <source>Short code</source>
        <translation>Короткий код</translation>
    </message>
    <message>
        <source>Plan</source>
        <translation>Тариф</translation>
    </message>
    <message>
        <source>Valid until</source>
        <translation>Діє до</translation>
    </message>
    <message>
        <source>Traffic</source>
        <translation>Трафік</translation>
    </message>
    <message>
        <source>Add subscription</source>
        <translation>Додати підписку</translation>
    </message>
</context>
<context>
    <name>PageSetupWizardApiServiceInfo</name>
    <message>
        <source>For the region</source>
        <translation>Для регіону</translation>
    </message>
    <message>
        <source>Price</source>
        <translation>Ціна</translation>
    </message>
    <message>
        <source>Work period</source>
        <translation>Термін дії</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Швидкість</translation>
    </message>
    <message>
        <source>Features</source>
        <translation>Можливості</translation>
    </message>
    <message>
        <source>All countries</source>
        <translation>Усі країни</translation>
    </message>
    <message>
        <source>Subscribe Now</source>
        <translation>Оформити підписку</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Підключитися</translation>
    </message>
</context>
<context>
    <name>PageSetupWizardApiServicesList</name>
    <message>
        <source>Unrecognized input — paste an activation key, qelv:// link, subscription UUID, vless:// configuration, or a WireGuard config</source>
        <translation>Не вдалося розпізнати введення — вставте ключ активації, посилання qelv://, UUID підписки, конфігурацію vless:// або конфігурацію WireGuard</translation>
    </message>
    <message>
        <source>VPN by QELV</source>
        <translation>VPN від QELV</translation>
    </message>
    <message>
        <source>Choose a VPN service that suits your needs.</source>
        <translation>Виберіть VPN-сервіс, який вам підходить.</translation>
    </message>
    <message>
        <source>I have a subscription ID</source>
        <translation>У мене є ID підписки</translation>
    </message>
    <message>
        <source>Subscription ID</source>
        <translation>ID підписки</translation>
    </message>
    <message>
        <source>Enter UUID</source>
        <translation>Введіть UUID</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>No subscription selected</source>
        <translation>Підписку не вибрано</translation>
    </message>
    <message>
        <source>Subscription: %1</source>
        <translation>Підписка: %1</translation>
    </message>
    <message>
        <source>Free</source>
        <translation>Безкоштовно</translation>
    </message>
</context>
<context>
    <name>PageSetupWizardConfigSource</name>
    <message>
        <source>File with connection settings</source>
        <translation>Файл із налаштуваннями підключення</translation>
    </message>
    <message>
        <source>QR code</source>
        <translation>QR-код</translation>
    </message>
    <message>
        <source>VPN by QELV</source>
        <translation>VPN від QELV</translation>
    </message>
    <message>
        <source>Connect to classic paid and free VPN services from QELV</source>
        <translation>Підключайтеся до класичних платних і безкоштовних VPN-сервісів QELV</translation>
    </message>
    <message>
        <source>Restore purchases</source>
        <translation>Відновити покупки</translation>
    </message>
    <message>
        <source>I have nothing</source>
        <translation>У мене нічого немає</translation>
    </message>
    <message>
        <source>Restore from backup</source>
        <translation>Відновити з резервної копії</translation>
    </message>
    <message>
        <source>Config or backup files (*.vpn *.conf *.json *.backup)</source>
        <translation>Файли конфігурації або резервні копії (*.vpn *.conf *.json *.backup)</translation>
    </message>
    <message>
        <source>Config files (*.vpn *.conf *.json)</source>
        <translation>Файли конфігурації (*.vpn *.conf *.json)</translation>
    </message>
    <message>
        <source>Open config file</source>
        <translation>Відкрити файл конфігурації</translation>
    </message>
    <message>
        <source>Open backup file</source>
        <translation>Відкрити файл резервної копії</translation>
    </message>
    <message>
        <source>Backup files (*.backup)</source>
        <translation>Файли резервних копій (*.backup)</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Зберегти</translation>
    </message>
    <message>
        <source>Logs files (*.log)</source>
        <translation>Файли журналів (*.log)</translation>
    </message>
    <message>
        <source>Logs file saved</source>
        <translation>Файл журналу збережено</translation>
    </message>
    <message>
        <source>All configurations have already been added</source>
        <translation>Усі конфігурації вже додано</translation>
    </message>
    <message>
        <source>Unrecognized input — paste an activation key, qelv:// link, subscription UUID, vless:// configuration, or a WireGuard config</source>
        <translation>Не вдалося розпізнати введення — вставте ключ активації, посилання qelv://, UUID підписки, конфігурацію vless:// або конфігурацію WireGuard</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Підключення</translation>
    </message>
    <message>
        <source>Insert a key or a WireGuard config, add a file, or scan the QR-code</source>
        <translation>Вставте ключ або конфігурацію WireGuard, додайте файл чи відскануйте QR-код</translation>
    </message>
    <message>
        <source>Insert key</source>
        <translation>Вставте ключ</translation>
    </message>
    <message>
        <source>Insert</source>
        <translation>Вставити</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Other connection options</source>
        <translation>Інші способи підключення</translation>
    </message>
    <message>
        <source>QELV website</source>
        <translation>Сайт QELV</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Налаштування</translation>
    </message>
    <message>
        <source>Enable logs</source>
        <translation>Увімкнути журнали</translation>
    </message>
    <message>
        <source>Export client logs</source>
        <translation>Експорт журналів клієнта</translation>
    </message>
    <message>
        <source>Support tag</source>
        <translation>Тег підтримки</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопійовано</translation>
    </message>
    <message>
        <source>Subscription loaded</source>
        <translation>Підписку завантажено</translation>
    </message>
    <message numerus="yes">
        <source>Found %n configuration(s). Add them all?</source>
        <translation>
            <numerusform>Знайдено %n конфігурацію. Додати всі?</numerusform>
            <numerusform>Знайдено %n конфігурації. Додати всі?</numerusform>
            <numerusform>Знайдено %n конфігурацій. Додати всі?</numerusform>
        </translation>
    </message>
    <message>
        <source>Delete previous configurations</source>
        <translation>Видалити попередні конфігурації</translation>
    </message>
    <message numerus="yes">
        <source>Add %n server(s)</source>
        <translation>
            <numerusform>Додати %n сервер</numerusform>
            <numerusform>Додати %n сервери</numerusform>
            <numerusform>Додати %n серверів</numerusform>
        </translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Activation key</source>
        <translation>Ключ активації</translation>
    </message>
    <message numerus="yes">
        <source>This key gives you %n GiB of traffic</source>
        <translation>
            <numerusform>Цей ключ дає %n ГіБ трафіку</numerusform>
            <numerusform>Цей ключ дає %n ГіБ трафіку</numerusform>
            <numerusform>Цей ключ дає %n ГіБ трафіку</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>This key gives you %n day(s) of VPN access</source>
        <translation>
            <numerusform>Цей ключ дає %n день доступу до VPN</numerusform>
            <numerusform>Цей ключ дає %n дні доступу до VPN</numerusform>
            <numerusform>Цей ключ дає %n днів доступу до VPN</numerusform>
        </translation>
    </message>
    <message>
        <source>Email</source>
        <translation>Ел. пошта</translation>
    </message>
    <message>
        <source>Activate</source>
        <translation>Активувати</translation>
    </message>
    <message>
        <source>Enter your email</source>
        <translation>Введіть адресу ел. пошти</translation>
    </message>
</context>
<context>
    <name>PageSetupWizardQrReader</name>
    <message>
        <source>QR code</source>
        <translation>QR-код</translation>
    </message>
    <message>
        <source>This device has no camera the app can use, so QR codes cannot be scanned here. Paste the key or open the configuration file instead.</source>
        <translation>На цьому пристрої немає камери, якою може користуватися застосунок, тому QR-коди тут не скануються. Вставте ключ або відкрийте файл конфігурації.</translation>
    </message>
</context>
<context>
    <name>PageSetupWizardStart</name>
    <message>
        <source>Let&apos;s get started</source>
        <translation>Почнімо</translation>
    </message>
</context>
<context>
    <name>PageSetupWizardViewConfig</name>
    <message>
        <source>New connection</source>
        <translation>Нове підключення</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Ім&apos;я файлу</translation>
    </message>
    <message>
        <source>Collapse content</source>
        <translation>Згорнути вміст</translation>
    </message>
    <message>
        <source>Show content</source>
        <translation>Показати вміст</translation>
    </message>
    <message>
        <source>Use connection codes only from sources you trust. Codes from public sources may have been created to intercept your data.</source>
        <translation>Використовуйте коди підключення лише з джерел, яким довіряєте. Коди з відкритих джерел могли бути створені, щоб перехоплювати ваші дані.</translation>
    </message>
    <message>
        <source>Enable WireGuard obfuscation. It may be useful if WireGuard is blocked on your provider.</source>
        <translation>Увімкніть обфускацію WireGuard. Це може допомогти, якщо ваш провайдер блокує WireGuard.</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Підключитися</translation>
    </message>
</context>
<context>
    <name>PageStart</name>
    <message>
        <source>Help us fix connection problems?</source>
        <translation>Допоможете нам виправляти проблеми з підключенням?</translation>
    </message>
    <message>
        <source>Send technical reports when a connection fails: which server, port and protocol were used, error codes and timings. No traffic, no domains, no account data.</source>
        <translation>Надсилати технічні звіти, коли підключення не вдається: який сервер, порт і протокол використовувалися, коди помилок і час. Без трафіку, доменів і даних облікового запису.</translation>
    </message>
    <message>
        <source>Send diagnostics</source>
        <translation>Надсилати діагностику</translation>
    </message>
    <message>
        <source>Not now</source>
        <translation>Не зараз</translation>
    </message>
    <message>
        <source>Logging was disabled after 14 days, log files were deleted</source>
        <translation>Через 14 днів журналювання вимкнено, файли журналів видалено</translation>
    </message>
    <message>
        <source>Settings restored from backup file</source>
        <translation>Налаштування відновлено з резервної копії</translation>
    </message>
    <message>
        <source>Logging is enabled. Note that logs will be automatically</source>
        <translation>Журналювання увімкнено. Зверніть увагу, що журнали буде автоматично</translation>
    </message>
    <message>
        <source>disabled after 14 days, and all log files will be deleted.</source>
        <translation>вимкнено через 14 днів, а всі файли журналів видалено.</translation>
    </message>
    <message>
        <source>Import settings from a backup file?</source>
        <translation>Імпортувати налаштування з резервної копії?</translation>
    </message>
    <message>
        <source>All current settings will be reset</source>
        <translation>Усі поточні налаштування буде скинуто</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продовжити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
</context>
<context>
    <name>PopupType</name>
    <message>
        <source>Close</source>
        <translation>Закрити</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Website in Tor network</source>
        <translation>Сайт у мережі Tor</translation>
    </message>
    <message>
        <source>VelmorinDNS</source>
        <translation>VelmorinDNS</translation>
    </message>
    <message>
        <source>SFTP file sharing service</source>
        <translation>Файловий сервіс SFTP</translation>
    </message>
    <message>
        <source>SOCKS5 proxy server</source>
        <translation>Проксі-сервер SOCKS5</translation>
    </message>
    <message>
        <source>OstreloWG is a special protocol based on WireGuard. It provides high connection speed and ensures stable operation even in the most challenging network conditions.</source>
        <translation>OstreloWG — особливий протокол на основі WireGuard. Він дає високу швидкість і стабільно працює навіть у найскладніших мережевих умовах.</translation>
    </message>
    <message>
        <source>WireGuard - popular VPN protocol with high performance, high speed and low power consumption.</source>
        <translation>WireGuard — популярний VPN-протокол з високою продуктивністю, високою швидкістю та низьким енергоспоживанням.</translation>
    </message>
    <message>
        <source>XRay with REALITY masks VPN traffic as web traffic and protects against active probing. It is highly resistant to detection and offers high speed.</source>
        <translation>XRay з REALITY маскує VPN-трафік під вебтрафік і захищає від активного зондування. Його важко виявити, і він працює швидко.</translation>
    </message>
    <message>
        <source>Deploy a WordPress site on the Tor network in two clicks.</source>
        <translation>Розгорніть сайт на WordPress у мережі Tor у два кліки.</translation>
    </message>
    <message>
        <source>Replace the current DNS server with your own. This will increase your privacy level.</source>
        <translation>Замініть поточний DNS-сервер своїм. Це підвищить рівень вашої приватності.</translation>
    </message>
    <message>
        <source>Create a file vault on your server to securely store and transfer files.</source>
        <translation>Створіть на своєму сервері файлове сховище, щоб безпечно зберігати й передавати файли.</translation>
    </message>
    <message>
        <source>WireGuard is a modern, streamlined VPN protocol. Its encryption settings are fixed, which keeps it simple and gives it low latency and high throughput, but its packets carry recognisable signatures that DPI systems identify easily.

Features:
* Available on all platforms of the application
* Low power consumption on mobile devices
* Minimal configuration
* Easily detected by DPI systems (susceptible to blocking)
* Operates over the UDP network protocol</source>
        <translation>WireGuard — сучасний, простий VPN-протокол. Його налаштування шифрування фіксовані: це робить його простим, з низькою затримкою і високою пропускною здатністю, але його пакети мають впізнавані сигнатури, які системи DPI легко розпізнають.

Особливості:
* Доступний на всіх платформах застосунку
* Низьке енергоспоживання на мобільних пристроях
* Мінімум налаштувань
* Легко виявляється системами DPI (вразливий до блокувань)
* Працює за мережевим протоколом UDP</translation>
    </message>
    <message>
        <source>OstreloWG is a protocol based on WireGuard. It keeps WireGuard&apos;s simplicity and speed and removes its main weakness, easy detection by DPI systems, by obfuscating its traffic.

Choose OstreloWG when you need a fast and stealthy connection.

Features:
* Available on all platforms of the application
* Low battery consumption on mobile devices
* Minimal settings
* Undetectable by traffic analysis systems (DPI)
* Operates over the UDP network protocol</source>
        <translation>OstreloWG — протокол на основі WireGuard. Він зберігає простоту й швидкість WireGuard і усуває його головну слабкість — легке виявлення системами DPI — завдяки обфускації трафіку.

Обирайте OstreloWG, коли потрібне швидке й непомітне підключення.

Особливості:
* Доступний на всіх платформах застосунку
* Низька витрата батареї на мобільних пристроях
* Мінімум налаштувань
* Не виявляється системами аналізу трафіку (DPI)
* Працює за мережевим протоколом UDP</translation>
    </message>
    <message>
        <source>REALITY, developed by the creators of XRay, recognises censorship systems during the TLS handshake and redirects suspicious traffic to a legitimate, well-known web site that presents its genuine certificate.

Unlike VMess, VLESS and XTLS-Vision, REALITY has a built-in &quot;friend-or-foe&quot; detection: probes see only the real web site, while the client&apos;s traffic reaches the VPN.

Features:
* Resistant to active probing and DPI systems
* No special configuration is needed to disguise traffic
* Effective in heavily censored regions
* Minimal battery consumption
* Operates over the TCP network protocol</source>
        <translation>REALITY, створений розробниками XRay, розпізнає системи цензури під час TLS-рукостискання і перенаправляє підозрілий трафік на справжній відомий сайт, який показує свій справжній сертифікат.

На відміну від VMess, VLESS і XTLS-Vision, у REALITY вбудовано розпізнавання «свій-чужий»: зонди бачать лише справжній сайт, а трафік клієнта доходить до VPN.

Особливості:
* Стійкий до активного зондування та систем DPI
* Не потрібне особливе налаштування для маскування трафіку
* Ефективний у регіонах із жорсткою цензурою
* Мінімальна витрата батареї
* Працює за мережевим протоколом TCP</translation>
    </message>
    <message>
        <source>DNS Service</source>
        <translation>DNS-сервіс</translation>
    </message>
    <message>
        <source>After installation, Velmorin creates a file storage on your server. You can reach it with FileZilla or other SFTP clients, or mount it as a disk on your computer.

For details, see the support section &quot;Create SFTP file storage.&quot;</source>
        <translation>Після встановлення Velmorin створює файлове сховище на вашому сервері. Підключайтеся до нього через FileZilla або інші SFTP-клієнти чи підключіть його як диск на комп&apos;ютері.

Докладніше — у розділі підтримки «Створення файлового сховища SFTP».</translation>
    </message>
    <message>
        <source>No error</source>
        <translation>Немає помилки</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Невідома помилка</translation>
    </message>
    <message>
        <source>Function not implemented</source>
        <translation>Функцію не реалізовано</translation>
    </message>
    <message>
        <source>Background service is not running</source>
        <translation>Фонову службу не запущено</translation>
    </message>
    <message>
        <source>The selected protocol is not supported on the current platform</source>
        <translation>Вибраний протокол не підтримується на цій платформі</translation>
    </message>
    <message>
        <source>Server check failed</source>
        <translation>Перевірка сервера не вдалася</translation>
    </message>
    <message>
        <source>Server port already used. Check for another software</source>
        <translation>Порт сервера вже зайнятий. Перевірте, чи не використовує його інша програма</translation>
    </message>
    <message>
        <source>Server error: Docker container missing</source>
        <translation>Помилка сервера: немає контейнера Docker</translation>
    </message>
    <message>
        <source>Server error: Docker failed</source>
        <translation>Помилка сервера: збій Docker</translation>
    </message>
    <message>
        <source>Installation canceled by user</source>
        <translation>Встановлення скасовано користувачем</translation>
    </message>
    <message>
        <source>The user is not a member of the sudo group</source>
        <translation>Користувач не входить до групи sudo</translation>
    </message>
    <message>
        <source>Server error: Package manager error</source>
        <translation>Помилка сервера: помилка менеджера пакетів</translation>
    </message>
    <message>
        <source>The sudo package is not pre-installed on the server</source>
        <translation>Пакет sudo не встановлено на сервері</translation>
    </message>
    <message>
        <source>The server user&apos;s home directory is not accessible</source>
        <translation>Домашня тека користувача на сервері недоступна</translation>
    </message>
    <message>
        <source>Action not allowed in sudoers</source>
        <translation>Дію не дозволено в sudoers</translation>
    </message>
    <message>
        <source>The user&apos;s password is required</source>
        <translation>Потрібен пароль користувача</translation>
    </message>
    <message>
        <source>Docker error: runc doesn&apos;t work on cgroups v2</source>
        <translation>Помилка Docker: runc не працює з cgroups v2</translation>
    </message>
    <message>
        <source>Server error: cgroup mountpoint does not exist</source>
        <translation>Помилка сервера: точки монтування cgroup не існує</translation>
    </message>
    <message>
        <source>Docker error: The pull rate limit has been reached</source>
        <translation>Помилка Docker: досягнуто ліміту завантажень образів</translation>
    </message>
    <message>
        <source>Server error: Linux kernel is too old</source>
        <translation>Помилка сервера: застаре ядро Linux</translation>
    </message>
    <message>
        <source>SSH request was denied</source>
        <translation>SSH-запит відхилено</translation>
    </message>
    <message>
        <source>SSH request was interrupted</source>
        <translation>SSH-запит перервано</translation>
    </message>
    <message>
        <source>SSH internal error</source>
        <translation>Внутрішня помилка SSH</translation>
    </message>
    <message>
        <source>Invalid private key or invalid passphrase entered</source>
        <translation>Неправильний закритий ключ або неправильна парольна фраза</translation>
    </message>
    <message>
        <source>The selected private key format is not supported, use openssh ED25519 key types or PEM key types</source>
        <translation>Цей формат закритого ключа не підтримується, використовуйте ключі OpenSSH ED25519 або PEM</translation>
    </message>
    <message>
        <source>Timeout connecting to server</source>
        <translation>Час очікування підключення до сервера минув</translation>
    </message>
    <message>
        <source>SCP error: Generic failure</source>
        <translation>Помилка SCP: загальний збій</translation>
    </message>
    <message>
        <source>Velmorin helper service error</source>
        <translation>Помилка допоміжної служби Velmorin</translation>
    </message>
    <message>
        <source>VPN pool error: no available addresses</source>
        <translation>Помилка пулу VPN: немає вільних адрес</translation>
    </message>
    <message>
        <source>OpenSSL failed</source>
        <translation>Збій OpenSSL</translation>
    </message>
    <message>
        <source>The config does not contain any containers and credentials for connecting to the server</source>
        <translation>У конфігурації немає ні контейнерів, ні даних для підключення до сервера</translation>
    </message>
    <message>
        <source>Unable to open config file</source>
        <translation>Не вдається відкрити файл конфігурації</translation>
    </message>
    <message>
        <source>VPN Protocols is not installed.
 Please install VPN container at first</source>
        <translation>VPN-протоколи не встановлено.
 Спершу встановіть VPN-контейнер</translation>
    </message>
    <message>
        <source>VPN connection error</source>
        <translation>Помилка VPN-підключення</translation>
    </message>
    <message>
        <source>Error when retrieving configuration from API</source>
        <translation>Помилка під час отримання конфігурації через API</translation>
    </message>
    <message>
        <source>This config has already been added to the application</source>
        <translation>Цю конфігурацію вже додано до застосунку</translation>
    </message>
    <message>
        <source>In the response from the server, an empty config was received</source>
        <translation>Сервер повернув порожню конфігурацію</translation>
    </message>
    <message>
        <source>Server response timeout on api request</source>
        <translation>Сервер не відповів на запит API вчасно</translation>
    </message>
    <message>
        <source>SSL error occurred</source>
        <translation>Сталася помилка SSL</translation>
    </message>
    <message>
        <source>Missing OGW public key</source>
        <translation>Немає відкритого ключа OGW</translation>
    </message>
    <message>
        <source>Failed to decrypt response payload</source>
        <translation>Не вдалося розшифрувати відповідь</translation>
    </message>
    <message>
        <source>Missing list of available services</source>
        <translation>Немає списку доступних сервісів</translation>
    </message>
    <message>
        <source>The limit of allowed configurations per subscription has been exceeded</source>
        <translation>Перевищено ліміт конфігурацій для цієї підписки</translation>
    </message>
    <message>
        <source>A migration error has occurred. Please contact our technical support</source>
        <translation>Сталася помилка міграції. Зверніться до нашої технічної підтримки</translation>
    </message>
    <message>
        <source>Please update the application to use this feature</source>
        <translation>Оновіть застосунок, щоб користуватися цією функцією</translation>
    </message>
    <message>
        <source>Your QELV subscription has expired.
 Please check your email for renewal instructions.
 If you haven&apos;t received an email, please contact our support.</source>
        <translation>Термін вашої підписки QELV минув.
 Перевірте пошту — там інструкції з продовження.
 Якщо листа немає, зверніться до підтримки.</translation>
    </message>
    <message>
        <source>Unable to process purchase</source>
        <translation>Не вдалося обробити покупку</translation>
    </message>
    <message>
        <source>No VPN configuration on this server. Open the server card and tap Reload API config.</source>
        <translation>На цьому сервері немає конфігурації VPN. Відкрийте картку сервера й натисніть «Оновити конфігурацію API».</translation>
    </message>
    <message>
        <source>This device already has the maximum number of tunnels</source>
        <translation>На цьому пристрої вже максимальна кількість тунелів</translation>
    </message>
    <message>
        <source>Too many devices on this subscription. Remove an old device in your account and try again</source>
        <translation>Забагато пристроїв у цій підписці. Видаліть старий пристрій в особистому кабінеті й спробуйте ще раз</translation>
    </message>
    <message>
        <source>This subscription is blocked. Please contact support</source>
        <translation>Цю підписку заблоковано. Зверніться до підтримки</translation>
    </message>
    <message>
        <source>The server did not respond in time. Try another server, or open the server card and tap Reload API config.</source>
        <translation>Сервер не відповів вчасно. Спробуйте інший сервер або відкрийте картку сервера й натисніть «Оновити конфігурацію API».</translation>
    </message>
    <message>
        <source>QFile error: The file could not be opened</source>
        <translation>Помилка QFile: не вдалося відкрити файл</translation>
    </message>
    <message>
        <source>QFile error: An error occurred when reading from the file</source>
        <translation>Помилка QFile: помилка під час читання файлу</translation>
    </message>
    <message>
        <source>QFile error: The file could not be accessed</source>
        <translation>Помилка QFile: немає доступу до файлу</translation>
    </message>
    <message>
        <source>QFile error: An unspecified error occurred</source>
        <translation>Помилка QFile: невідома помилка</translation>
    </message>
    <message>
        <source>QFile error: A fatal error occurred</source>
        <translation>Помилка QFile: критична помилка</translation>
    </message>
    <message>
        <source>QFile error: The operation was aborted</source>
        <translation>Помилка QFile: операцію перервано</translation>
    </message>
    <message>
        <source>Internal error</source>
        <translation>Внутрішня помилка</translation>
    </message>
    <message>
        <source>ErrorCode: %1. </source>
        <translation>Код помилки: %1. </translation>
    </message>
    <message>
        <source>SFTP service</source>
        <translation>Сервіс SFTP</translation>
    </message>
    <message>
        <source> (version 2)</source>
        <translation> (версія 2)</translation>
    </message>
    <message>
        <source> (version 1.5)</source>
        <translation> (версія 1.5)</translation>
    </message>
    <message>
        <source>RU services</source>
        <translation>Російські сервіси</translation>
    </message>
    <message>
        <source>Online Banking</source>
        <translation>Онлайн-банкінг</translation>
    </message>
    <message>
        <source>Blocked in RU</source>
        <translation>Заблоковане в РФ</translation>
    </message>
    <message>
        <source>AI</source>
        <translation>ШІ</translation>
    </message>
    <message>
        <source>ChatGPT, Claude, Gemini, Perplexity, DeepSeek, Grok</source>
        <translation>ChatGPT, Claude, Gemini, Perplexity, DeepSeek, Grok</translation>
    </message>
</context>
<context>
    <name>RenameServerDrawer</name>
    <message>
        <source>Server name</source>
        <translation>Назва сервера</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Зберегти</translation>
    </message>
</context>
<context>
    <name>SelectLanguageDrawer</name>
    <message>
        <source>Choose language</source>
        <translation>Виберіть мову</translation>
    </message>
</context>
<context>
    <name>ServersAddedBanner</name>
    <message>
        <source>Servers loaded ^_^</source>
        <translation>Сервери завантажено ^_^</translation>
    </message>
</context>
<context>
    <name>ServersListView</name>
    <message>
        <source>%1 ms</source>
        <translation>%1 мс</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>недоступний</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Усі</translation>
    </message>
    <message>
        <source>Subscription</source>
        <translation>Підписка</translation>
    </message>
    <message>
        <source>Subscription %1</source>
        <translation>Підписка %1</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Інші</translation>
    </message>
    <message>
        <source>Delete %1?</source>
        <translation>Видалити %1?</translation>
    </message>
    <message>
        <source>Servers of this subscription are removed from this device and their tunnels are released on the server, so the device keeps its tunnel slots. Nothing happens to the subscription itself.</source>
        <translation>Сервери цієї підписки видаляються з пристрою, а їхні тунелі звільняються на сервері, тож пристрій зберігає свої слоти тунелів. Із самою підпискою нічого не відбувається.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Видалити</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Скасувати</translation>
    </message>
    <message>
        <source>Disconnect to switch the protocol</source>
        <translation>Відключіться, щоб змінити протокол</translation>
    </message>
    <message>
        <source>Failed to reload servers</source>
        <translation>Не вдалося оновити сервери</translation>
    </message>
    <message>
        <source>Fastest available server</source>
        <translation>Найшвидший доступний сервер</translation>
    </message>
</context>
<context>
    <name>ServiceTextDrawer</name>
    <message>
        <source>Copy</source>
        <translation>Скопіювати</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопійовано</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрити</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source>Server</source>
        <translation>Сервер</translation>
    </message>
    <message>
        <source>Server #1</source>
        <translation>Сервер №1</translation>
    </message>
</context>
<context>
    <name>SettingsController</name>
    <message>
        <source>Can&apos;t open file: %1</source>
        <translation>Не вдається відкрити файл: %1</translation>
    </message>
    <message>
        <source>The settings cannot be read now, no backup was made</source>
        <translation>Налаштування зараз не читаються, резервну копію не створено</translation>
    </message>
    <message>
        <source>Backup file is corrupted</source>
        <translation>Файл резервної копії пошкоджено</translation>
    </message>
    <message>
        <source>The settings could not be reset</source>
        <translation>Не вдалося скинути налаштування</translation>
    </message>
    <message>
        <source>All settings have been reset to default values</source>
        <translation>Усі налаштування скинуто до типових значень</translation>
    </message>
</context>
<context>
    <name>ShareLinks</name>
    <message>
        <source>Can&apos;t find the colon separator between method and password</source>
        <translation>Не знайдено двокрапку між методом і паролем</translation>
    </message>
    <message>
        <source>Can&apos;t find the at separator between password and hostname</source>
        <translation>Не знайдено символ @ між паролем та ім&apos;ям хоста</translation>
    </message>
    <message>
        <source>Can&apos;t find the colon separator between hostname and port</source>
        <translation>Не знайдено двокрапку між ім&apos;ям хоста та портом</translation>
    </message>
    <message>
        <source>SS URI has no host</source>
        <translation>У посиланні SS немає хоста</translation>
    </message>
    <message>
        <source>SS URI is too short</source>
        <translation>Посилання SS закоротке</translation>
    </message>
    <message>
        <source>SS URI should start with ss://</source>
        <translation>Посилання SS має починатися з ss://</translation>
    </message>
    <message>
        <source>SS URI has no valid port</source>
        <translation>У посиланні SS немає правильного порту</translation>
    </message>
    <message>
        <source>Invalid ssd link: should begin with ssd://</source>
        <translation>Неправильне посилання ssd: воно має починатися з ssd://</translation>
    </message>
    <message>
        <source>Invalid ssd link: base64 parse failed</source>
        <translation>Неправильне посилання ssd: не вдалося розібрати base64</translation>
    </message>
    <message>
        <source>Invalid ssd link: json parse failed</source>
        <translation>Неправильне посилання ssd: не вдалося розібрати JSON</translation>
    </message>
    <message>
        <source>Invalid ssd link: json: field %1 must exist</source>
        <translation>Неправильне посилання ssd: у JSON має бути поле %1</translation>
    </message>
    <message>
        <source>Invalid ssd link: json: field %1 must be of type &apos;string&apos;</source>
        <translation>Неправильне посилання ssd: поле %1 у JSON має бути рядком</translation>
    </message>
    <message>
        <source>Invalid ssd link: json: field %1 must be valid port number</source>
        <translation>Неправильне посилання ssd: поле %1 у JSON має бути правильним номером порту</translation>
    </message>
    <message>
        <source>Invalid ssd link: rc4-md5 encryption is not supported by v2ray-core</source>
        <translation>Неправильне посилання ssd: шифрування rc4-md5 не підтримується v2ray-core</translation>
    </message>
    <message>
        <source>Invalid ssd link: json: field %1 must be an array</source>
        <translation>Неправильне посилання ssd: поле %1 у JSON має бути масивом</translation>
    </message>
    <message>
        <source>Skipping invalid ssd server: server must be an object</source>
        <translation>Пропущено неправильний сервер ssd: сервер має бути об&apos;єктом</translation>
    </message>
    <message>
        <source>Skipping invalid ssd server: field %1 should be of type &apos;string&apos;</source>
        <translation>Пропущено неправильний сервер ssd: поле %1 має бути рядком</translation>
    </message>
    <message>
        <source>Skipping invalid ssd server: missing required field %1</source>
        <translation>Пропущено неправильний сервер ssd: немає обов&apos;язкового поля %1</translation>
    </message>
    <message>
        <source>Trojan link has no valid port</source>
        <translation>У посиланні Trojan немає правильного порту</translation>
    </message>
    <message>
        <source>VLESS link should start with vless://</source>
        <translation>Посилання VLESS має починатися з vless://</translation>
    </message>
    <message>
        <source>link parse failed: %1</source>
        <translation>не вдалося розібрати посилання: %1</translation>
    </message>
    <message>
        <source>empty host</source>
        <translation>порожній хост</translation>
    </message>
    <message>
        <source>missing port</source>
        <translation>немає порту</translation>
    </message>
    <message>
        <source>invalid port</source>
        <translation>неправильний порт</translation>
    </message>
    <message>
        <source>missing uuid</source>
        <translation>немає UUID</translation>
    </message>
    <message>
        <source>VMess string should start with &apos;vmess://&apos;</source>
        <translation>Рядок VMess має починатися з &apos;vmess://&apos;</translation>
    </message>
    <message>
        <source>VMess string should be a valid base64 string</source>
        <translation>Рядок VMess має бути правильним рядком base64</translation>
    </message>
    <message>
        <source>JSON should not be empty</source>
        <translation>JSON не має бути порожнім</translation>
    </message>
    <message>
        <source>add does not exist.</source>
        <translation>поля add немає.</translation>
    </message>
    <message>
        <source>id does not exist.</source>
        <translation>поля id немає.</translation>
    </message>
    <message>
        <source>port does not exist or is not a valid port number.</source>
        <translation>поля port немає або це неправильний номер порту.</translation>
    </message>
    <message>
        <source>vmess:// url is invalid</source>
        <translation>неправильний URL vmess://</translation>
    </message>
    <message>
        <source>Invalid streamSettings protocol: </source>
        <translation>Неправильний протокол streamSettings: </translation>
    </message>
    <message>
        <source>vmess:// url has no valid port</source>
        <translation>в URL vmess:// немає правильного порту</translation>
    </message>
</context>
<context>
    <name>SitesController</name>
    <message>
        <source>Hostname not look like ip adress or domain name</source>
        <translation>Ім&apos;я хоста не схоже на IP-адресу чи доменне ім&apos;я</translation>
    </message>
    <message>
        <source>New site added: %1</source>
        <translation>Додано сайт: %1</translation>
    </message>
    <message>
        <source>Site already in the list: %1</source>
        <translation>Сайт уже є в списку: %1</translation>
    </message>
    <message>
        <source>The site could not be saved: %1</source>
        <translation>Не вдалося зберегти сайт: %1</translation>
    </message>
    <message>
        <source>Site removed: %1</source>
        <translation>Сайт видалено: %1</translation>
    </message>
    <message>
        <source>Site list cleared!</source>
        <translation>Список сайтів очищено!</translation>
    </message>
    <message>
        <source>Export completed</source>
        <translation>Експорт завершено</translation>
    </message>
    <message>
        <source>Import completed</source>
        <translation>Імпорт завершено</translation>
    </message>
</context>
<context>
    <name>SplitDirectionChoice</name>
    <message>
        <source>via VPN</source>
        <translation>через VPN</translation>
    </message>
    <message>
        <source>bypass VPN</source>
        <translation>в обхід VPN</translation>
    </message>
</context>
<context>
    <name>SystemController</name>
    <message>
        <source>%1 is not a regular file</source>
        <translation>%1 — не звичайний файл</translation>
    </message>
    <message>
        <source>%1 is larger than %2 MiB</source>
        <translation>%1 більший за %2 МіБ</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>Не вдається прочитати %1: %2</translation>
    </message>
    <message>
        <source>Cannot open %1: %2</source>
        <translation>Не вдається відкрити %1: %2</translation>
    </message>
</context>
<context>
    <name>SystemTrayNotificationHandler</name>
    <message>
        <source>Show</source>
        <translation>Показати</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Підключитися</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Відключитися</translation>
    </message>
    <message>
        <source>Visit Website</source>
        <translation>Відкрити сайт</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Вийти</translation>
    </message>
</context>
<context>
    <name>TextFieldWithHeaderType</name>
    <message>
        <source>The field can&apos;t be empty</source>
        <translation>Поле не може бути порожнім</translation>
    </message>
</context>
<context>
    <name>VpnProtocol</name>
    <message>
        <source>Unknown</source>
        <translation>Невідомо</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Відключено</translation>
    </message>
    <message>
        <source>Preparing</source>
        <translation>Підготовка</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>Підключення...</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Підключено</translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation>Відключення...</translation>
    </message>
    <message>
        <source>Reconnecting...</source>
        <translation>Перепідключення...</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Помилка</translation>
    </message>
</context>
<context>
    <name>qelv::ContainerProps</name>
    <message>
        <source>Automatic</source>
        <translation>Автоматично</translation>
    </message>
    <message>
        <source>OstreloWG protocol will be installed. It provides high connection speed and ensures stable operation even in the most challenging network conditions.</source>
        <translation>Буде встановлено протокол OstreloWG. Він дає високу швидкість і стабільно працює навіть у найскладніших мережевих умовах.</translation>
    </message>
</context>
</TS>
