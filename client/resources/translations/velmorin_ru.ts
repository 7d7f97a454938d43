<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AllowedDnsController</name>
    <message>
        <source>The address does not look like a valid IP address</source>
        <translation>Адрес не похож на правильный IP-адрес</translation>
    </message>
    <message>
        <source>New DNS server added: %1</source>
        <translation>Добавлен DNS-сервер: %1</translation>
    </message>
    <message>
        <source>DNS server already exists: %1</source>
        <translation>Такой DNS-сервер уже есть: %1</translation>
    </message>
    <message>
        <source>DNS server removed: %1</source>
        <translation>DNS-сервер удалён: %1</translation>
    </message>
    <message>
        <source>Import completed</source>
        <translation>Импорт завершён</translation>
    </message>
    <message>
        <source>Export completed</source>
        <translation>Экспорт завершён</translation>
    </message>
</context>
<context>
    <name>ApiAccountInfoModel</name>
    <message>
        <source>%1 out of %2</source>
        <translation>%1 из %2</translation>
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
        <translation>%1 успешно установлен.</translation>
    </message>
    <message>
        <source>Shared connection</source>
        <translation>Общее подключение</translation>
    </message>
    <message>
        <source>API config reloaded</source>
        <translation>Конфигурация API обновлена</translation>
    </message>
    <message>
        <source>Successfully changed the country of connection to %1</source>
        <translation>Страна подключения изменена на %1</translation>
    </message>
</context>
<context>
    <name>ApiServicesModel</name>
    <message>
        <source>&lt;p&gt;&lt;a style=&quot;color: #EB5757;&quot;&gt;Not available in your region. If you have VPN enabled, disable it, return to the previous screen, and try again.&lt;/a&gt;</source>
        <translation>&lt;p&gt;&lt;a style=&quot;color: #EB5757;&quot;&gt;Недоступно в вашем регионе. Если у вас включён VPN, отключите его, вернитесь на предыдущий экран и попробуйте снова.&lt;/a&gt;</translation>
    </message>
    <message>
        <source>%1 MBit/s</source>
        <translation>%1 Мбит/с</translation>
    </message>
    <message>
        <source>%1 days</source>
        <translation>%1 дн.</translation>
    </message>
    <message>
        <source>Free</source>
        <translation>Бесплатно</translation>
    </message>
</context>
<context>
    <name>AppSplitTunnelingController</name>
    <message>
        <source>Application added: %1</source>
        <translation>Приложение добавлено: %1</translation>
    </message>
    <message>
        <source>The application has already been added</source>
        <translation>Это приложение уже добавлено</translation>
    </message>
    <message>
        <source>The selected applications have been added</source>
        <translation>Выбранные приложения добавлены</translation>
    </message>
    <message>
        <source>Application removed: %1</source>
        <translation>Приложение удалено: %1</translation>
    </message>
</context>
<context>
    <name>ConnectionController</name>
    <message>
        <source>Connect</source>
        <translation>Подключиться</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>Подключение...</translation>
    </message>
    <message>
        <source>Calculating the best server…</source>
        <translation>Ищем лучший сервер…</translation>
    </message>
    <message>
        <source>Preparing...</source>
        <translation>Подготовка...</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Подключено</translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation>Отключение...</translation>
    </message>
    <message>
        <source>Reconnecting...</source>
        <translation>Переподключение...</translation>
    </message>
    <message>
        <source>Subscription expired</source>
        <translation>Подписка истекла</translation>
    </message>
    <message>
        <source>Setting up your access…</source>
        <translation>Настраиваем доступ…</translation>
    </message>
    <message>
        <source>All addresses are turned off</source>
        <translation>Все адреса отключены</translation>
    </message>
    <message>
        <source>This device already has the maximum number of tunnels</source>
        <translation>На этом устройстве уже максимальное число туннелей</translation>
    </message>
    <message>
        <source>Too many devices on this subscription. Remove an old device in your account and try again</source>
        <translation>Слишком много устройств в этой подписке. Удалите старое устройство в личном кабинете и попробуйте снова</translation>
    </message>
    <message>
        <source>This subscription is blocked. Please contact support</source>
        <translation>Эта подписка заблокирована. Обратитесь в поддержку</translation>
    </message>
    <message>
        <source>Subscription not found. Re-add it in the app</source>
        <translation>Подписка не найдена. Добавьте её в приложение заново</translation>
    </message>
    <message>
        <source>Could not prepare the tunnel</source>
        <translation>Не удалось подготовить туннель</translation>
    </message>
    <message>
        <source>Server is not responding, retrying…</source>
        <translation>Сервер не отвечает, повторяем…</translation>
    </message>
    <message>
        <source>Waiting for network…</source>
        <translation>Ожидание сети…</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>Подключение…</translation>
    </message>
    <message>
        <source>Reconnecting…</source>
        <translation>Переподключение…</translation>
    </message>
    <message>
        <source>Connected — no internet</source>
        <translation>Подключено — нет интернета</translation>
    </message>
</context>
<context>
    <name>ConnectionReportController</name>
    <message>
        <source>Type a message first</source>
        <translation>Сначала напишите сообщение</translation>
    </message>
    <message>
        <source>Sign in to your subscription to send feedback</source>
        <translation>Войдите в подписку, чтобы отправить отзыв</translation>
    </message>
    <message>
        <source>No connection — we&apos;ll send it later</source>
        <translation>Нет подключения — отправим позже</translation>
    </message>
    <message>
        <source>Send failed (http %1)</source>
        <translation>Не удалось отправить (http %1)</translation>
    </message>
    <message>
        <source>Send failed: %1</source>
        <translation>Не удалось отправить: %1</translation>
    </message>
    <message>
        <source>Thanks — we got your message</source>
        <translation>Спасибо — мы получили ваше сообщение</translation>
    </message>
</context>
<context>
    <name>ContainersModel</name>
    <message>
        <source>OstreloWG Legacy is a outdated version of OstreloWG protocol. To upgrade, install OstreloWG and recreate users.</source>
        <translation>OstreloWG Legacy — устаревшая версия протокола OstreloWG. Чтобы обновиться, установите OstreloWG и заново создайте пользователей.</translation>
    </message>
</context>
<context>
    <name>ContextMenuType</name>
    <message>
        <source>C&amp;ut</source>
        <translation>Выре&amp;зать</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Копировать</translation>
    </message>
    <message>
        <source>&amp;Paste</source>
        <translation>&amp;Вставить</translation>
    </message>
    <message>
        <source>&amp;SelectAll</source>
        <translation>Выделить &amp;всё</translation>
    </message>
</context>
<context>
    <name>CoreController</name>
    <message>
        <source>All configurations have already been added</source>
        <translation>Все конфигурации уже добавлены</translation>
    </message>
    <message>
        <source>Imported %1 configurations</source>
        <translation>Импортировано конфигураций: %1</translation>
    </message>
    <message>
        <source>Part of the servers did not refresh (%1)</source>
        <translation>Часть серверов не обновилась (%1)</translation>
    </message>
    <message>
        <source>Could not load servers (%1)</source>
        <translation>Не удалось загрузить серверы (%1)</translation>
    </message>
    <message>
        <source>No servers for this subscription: the plan is not active, its traffic is used up, or no server is assigned to it yet.</source>
        <translation>Для этой подписки нет серверов: тариф не активен, трафик исчерпан или сервер ещё не назначен.</translation>
    </message>
    <message>
        <source>Cannot restore backup settings during active connection</source>
        <translation>Нельзя восстановить настройки из резервной копии во время активного подключения</translation>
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
        <translation>Вверх</translation>
    </message>
    <message>
        <source>No matching files here</source>
        <translation>Здесь нет подходящих файлов</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Имя файла</translation>
    </message>
    <message>
        <source>This file is already there: press again to replace it</source>
        <translation>Такой файл уже есть: нажмите ещё раз, чтобы заменить его</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Заменить</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Открыть</translation>
    </message>
</context>
<context>
    <name>ImportController</name>
    <message>
        <source>The subscription is too large (more than %1 MiB)</source>
        <translation>Подписка слишком большая (больше %1 МиБ)</translation>
    </message>
    <message>
        <source>Failed to fetch configurations: %1</source>
        <translation>Не удалось получить конфигурации: %1</translation>
    </message>
    <message>
        <source>Empty response from server</source>
        <translation>Пустой ответ сервера</translation>
    </message>
    <message>
        <source>The subscription lists more than %1 configurations</source>
        <translation>В подписке больше %1 конфигураций</translation>
    </message>
    <message>
        <source>No valid configurations found at the provided URL</source>
        <translation>По указанной ссылке нет подходящих конфигураций</translation>
    </message>
</context>
<context>
    <name>InstallController</name>
    <message>
        <source>Server &apos;%1&apos; was removed</source>
        <translation>Сервер «%1» удалён</translation>
    </message>
    <message>
        <source>Api config removed</source>
        <translation>Конфигурация API удалена</translation>
    </message>
</context>
<context>
    <name>InstalledAppsDrawer</name>
    <message>
        <source>Choose application</source>
        <translation>Выберите приложение</translation>
    </message>
    <message>
        <source>application name</source>
        <translation>название приложения</translation>
    </message>
    <message>
        <source>Add selected</source>
        <translation>Добавить выбранные</translation>
    </message>
</context>
<context>
    <name>KeyActivationController</name>
    <message>
        <source>Check the key — looks like a typo</source>
        <translation>Проверьте ключ — похоже, в нём опечатка</translation>
    </message>
    <message>
        <source>This key does not exist</source>
        <translation>Такого ключа не существует</translation>
    </message>
    <message>
        <source>Connection failed, try again</source>
        <translation>Не удалось подключиться, попробуйте снова</translation>
    </message>
    <message>
        <source>Key is already activated</source>
        <translation>Ключ уже активирован</translation>
    </message>
    <message>
        <source>No servers available right now. The key was not used — please contact support.</source>
        <translation>Сейчас нет доступных серверов. Ключ не использован — обратитесь в поддержку.</translation>
    </message>
</context>
<context>
    <name>LocalSubnetExclusionsController</name>
    <message>
        <source>%1 is not an IPv4/IPv6 subnet, use e.g. 192.168.0.0/16 or 10.0.0.1</source>
        <translation>%1 — не подсеть IPv4/IPv6, укажите, например, 192.168.0.0/16 или 10.0.0.1</translation>
    </message>
    <message>
        <source>Not valid IPv4/IPv6 subnets: %1</source>
        <translation>Неправильные подсети IPv4/IPv6: %1</translation>
    </message>
    <message>
        <source>Local subnets already in the list: %1</source>
        <translation>Эти локальные подсети уже в списке: %1</translation>
    </message>
    <message>
        <source>Local subnets added: %1</source>
        <translation>Добавлены локальные подсети: %1</translation>
    </message>
    <message>
        <source>Local subnet removed: %1</source>
        <translation>Локальная подсеть удалена: %1</translation>
    </message>
    <message>
        <source>The list of local subnets has been cleared</source>
        <translation>Список локальных подсетей очищен</translation>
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
        <translation>VPN подключён</translation>
    </message>
    <message>
        <source>VPN Disconnected</source>
        <translation>VPN отключён</translation>
    </message>
</context>
<context>
    <name>PageDevMenu</name>
    <message>
        <source>Dev menu</source>
        <translation>Меню разработчика</translation>
    </message>
    <message>
        <source>Gateway endpoint</source>
        <translation>Адрес шлюза</translation>
    </message>
    <message>
        <source>Dev gateway environment</source>
        <translation>Окружение шлюза для разработки</translation>
    </message>
</context>
<context>
    <name>PageHome</name>
    <message>
        <source>Unable to disconnect during configuration preparation</source>
        <translation>Нельзя отключиться, пока готовится конфигурация</translation>
    </message>
    <message>
        <source>Diagnostic Mode Enabled</source>
        <translation>Включён режим диагностики</translation>
    </message>
    <message>
        <source>Dev gateway enabled</source>
        <translation>Включён шлюз разработки</translation>
    </message>
    <message>
        <source>Server test</source>
        <translation>Тест серверов</translation>
    </message>
    <message>
        <source>Split tunneling</source>
        <translation>Раздельное туннелирование</translation>
    </message>
    <message>
        <source>Server information</source>
        <translation>Информация о сервере</translation>
    </message>
    <message>
        <source>Auto-select</source>
        <translation>Автовыбор</translation>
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
        <translation>Серверы, протоколы, маршруты</translation>
    </message>
    <message>
        <source>You pick where to connect and with which protocol. Where the traffic actually goes is decided by the service — the rules are further down.</source>
        <translation>Вы выбираете, куда подключаться и по какому протоколу. Куда на самом деле идёт трафик, решает сервис — правила ниже.</translation>
    </message>
    <message>
        <source>The server list</source>
        <translation>Список серверов</translation>
    </message>
    <message>
        <source>These are entry points: the server your app connects to. A tap on a row connects, another tap moves the tunnel.</source>
        <translation>Это точки входа: сервер, к которому подключается приложение. Нажатие на строку подключает, повторное — переносит туннель.</translation>
    </message>
    <message>
        <source>The ping next to a name shows how fast that server answers. “Auto-select” takes the best one for you.</source>
        <translation>Пинг рядом с названием показывает, как быстро отвечает сервер. «Автовыбор» берёт для вас лучший.</translation>
    </message>
    <message>
        <source>The buttons above reload the list, filter it by subscription and add a server by hand.</source>
        <translation>Кнопки сверху обновляют список, фильтруют его по подписке и добавляют сервер вручную.</translation>
    </message>
    <message>
        <source>Protocols</source>
        <translation>Протоколы</translation>
    </message>
    <message>
        <source>WireGuard with obfuscation: the packets do not look like a VPN, so DPI does not cut the tunnel. The default choice.</source>
        <translation>WireGuard с обфускацией: пакеты не похожи на VPN, поэтому DPI не обрывает туннель. Выбор по умолчанию.</translation>
    </message>
    <message>
        <source>Plain WireGuard: the fastest of all, but easy to detect — your provider may throttle it.</source>
        <translation>Обычный WireGuard: самый быстрый, но его легко обнаружить — провайдер может его замедлять.</translation>
    </message>
    <message>
        <source>Xray over HTTPS: the session looks like ordinary web traffic. Use it where WireGuard is blocked.</source>
        <translation>Xray поверх HTTPS: сеанс выглядит как обычный веб-трафик. Используйте там, где WireGuard блокируют.</translation>
    </message>
    <message>
        <source>VLESS through a CDN: the traffic rides along as regular requests to a popular site. Hardest to detect, but the slowest of the set.</source>
        <translation>VLESS через CDN: трафик идёт как обычные запросы к популярному сайту. Труднее всего обнаружить, но это самый медленный вариант.</translation>
    </message>
    <message>
        <source>QUIC over UDP: keeps its speed on lossy links and high ping. Needs UDP not to be filtered.</source>
        <translation>QUIC поверх UDP: держит скорость на сетях с потерями и высоким пингом. Нужно, чтобы UDP не фильтровался.</translation>
    </message>
    <message>
        <source>Switch the protocol with the pill in the server row — several pills mean the server speaks more than one. The choice applies at once and the tunnel re-dials.</source>
        <translation>Протокол переключается плашкой в строке сервера — несколько плашек значат, что сервер поддерживает несколько протоколов. Выбор применяется сразу, и туннель переподключается.</translation>
    </message>
    <message>
        <source>Where the traffic goes</source>
        <translation>Куда идёт трафик</translation>
    </message>
    <message>
        <source>Your device</source>
        <translation>Ваше устройство</translation>
    </message>
    <message>
        <source>Velmorin app</source>
        <translation>Приложение Velmorin</translation>
    </message>
    <message>
        <source>Entry</source>
        <translation>Вход</translation>
    </message>
    <message>
        <source>the server that works best for you</source>
        <translation>сервер, который лучше всего работает у вас</translation>
    </message>
    <message>
        <source>you choose it</source>
        <translation>выбираете вы</translation>
    </message>
    <message>
        <source>Routing</source>
        <translation>Маршрутизация</translation>
    </message>
    <message>
        <source>we find the best exit</source>
        <translation>мы находим лучший выход</translation>
    </message>
    <message>
        <source>Sites and services of your country, exchanges</source>
        <translation>Сайты и сервисы вашей страны, биржи</translation>
    </message>
    <message>
        <source>via the RU exit</source>
        <translation>через выход в РФ</translation>
    </message>
    <message>
        <source>State services, post, the capital&apos;s city portal, tax office</source>
        <translation>Госуслуги, почта, портал столицы, налоговая</translation>
    </message>
    <message>
        <source>via a separate exit — they reject our regular addresses</source>
        <translation>через отдельный выход — наши обычные адреса они не принимают</translation>
    </message>
    <message>
        <source>AI services (Claude, ChatGPT, Gemini)</source>
        <translation>ИИ-сервисы (Claude, ChatGPT, Gemini)</translation>
    </message>
    <message>
        <source>via the US</source>
        <translation>через США</translation>
    </message>
    <message>
        <source>Chinese AI (DeepSeek, Qwen, Kimi)</source>
        <translation>Китайские ИИ (DeepSeek, Qwen, Kimi)</translation>
    </message>
    <message>
        <source>straight from the server, faster and more stable</source>
        <translation>напрямую с сервера, быстрее и стабильнее</translation>
    </message>
    <message>
        <source>Everything else</source>
        <translation>Всё остальное</translation>
    </message>
    <message>
        <source>straight from the server, no extra hops</source>
        <translation>напрямую с сервера, без лишних переходов</translation>
    </message>
    <message>
        <source>If an exit is down, the service will not open — we never silently switch you to another country, so you don&apos;t get banned.</source>
        <translation>Если выход недоступен, сервис не откроется — мы никогда не переключаем вас молча в другую страну, чтобы вас не заблокировали.</translation>
    </message>
    <message>
        <source>Got it</source>
        <translation>Понятно</translation>
    </message>
    <message>
        <source>Choose a server</source>
        <translation>Выбрать сервер</translation>
    </message>
</context>
<context>
    <name>PageServerTest</name>
    <message>
        <source>Speed Test</source>
        <translation>Тест скорости</translation>
    </message>
    <message>
        <source>Copy the report</source>
        <translation>Скопировать отчёт</translation>
    </message>
    <message>
        <source>%1 of %2 measured</source>
        <translation>Измерено %1 из %2</translation>
    </message>
    <message>
        <source>No pool</source>
        <translation>Без пула</translation>
    </message>
    <message>
        <source>median %1 · %2</source>
        <translation>медиана %1 · %2</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 мс</translation>
    </message>
    <message>
        <source>%1 Mbps</source>
        <translation>%1 Мбит/с</translation>
    </message>
    <message>
        <source>reachable %1 of %3 · speed measured %2 of %3</source>
        <translation>доступно %1 из %3 · скорость измерена у %2 из %3</translation>
    </message>
    <message>
        <source>Subscription %1</source>
        <translation>Подписка %1</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Остановить</translation>
    </message>
    <message>
        <source>Disconnect and measure</source>
        <translation>Отключиться и измерить</translation>
    </message>
    <message>
        <source>Measure</source>
        <translation>Измерить</translation>
    </message>
    <message>
        <source>All subscriptions — pick one in the server list to test only it</source>
        <translation>Все подписки — выберите одну в списке серверов, чтобы проверить только её</translation>
    </message>
    <message>
        <source>Servers outside subscriptions</source>
        <translation>Серверы вне подписок</translation>
    </message>
    <message>
        <source>speed only</source>
        <translation>только скорость</translation>
    </message>
    <message>
        <source>no answer</source>
        <translation>нет ответа</translation>
    </message>
    <message>
        <source>lost %1 of %2</source>
        <translation>потеряно %1 из %2</translation>
    </message>
    <message>
        <source>jitter %1 ms</source>
        <translation>джиттер %1 мс</translation>
    </message>
    <message>
        <source>stable</source>
        <translation>стабильно</translation>
    </message>
    <message>
        <source>no DNS</source>
        <translation>нет DNS</translation>
    </message>
    <message>
        <source>timeout</source>
        <translation>тайм-аут</translation>
    </message>
    <message>
        <source>refused</source>
        <translation>отказ</translation>
    </message>
    <message>
        <source>TLS error</source>
        <translation>ошибка TLS</translation>
    </message>
    <message>
        <source>no test file</source>
        <translation>нет тестового файла</translation>
    </message>
    <message>
        <source>node offline</source>
        <translation>узел недоступен</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>сбой</translation>
    </message>
    <message>
        <source>not measured</source>
        <translation>не измерено</translation>
    </message>
    <message>
        <source>4K multi</source>
        <translation>4K на несколько экранов</translation>
    </message>
    <message>
        <source>4K</source>
        <translation>4K</translation>
    </message>
    <message>
        <source>Good 4K</source>
        <translation>Хороший 4K</translation>
    </message>
    <message>
        <source>HD</source>
        <translation>HD</translation>
    </message>
    <message>
        <source>Good HD</source>
        <translation>Хорошее HD</translation>
    </message>
    <message>
        <source>Calls</source>
        <translation>Звонки</translation>
    </message>
    <message>
        <source>Web</source>
        <translation>Веб</translation>
    </message>
    <message>
        <source>Weak</source>
        <translation>Слабо</translation>
    </message>
    <message>
        <source>Unstable: messaging only</source>
        <translation>Нестабильно: только мессенджеры</translation>
    </message>
    <message>
        <source>lag</source>
        <translation>задержка</translation>
    </message>
    <message>
        <source>gaming</source>
        <translation>игры</translation>
    </message>
    <message>
        <source>This subscription has no pooled nodes to test</source>
        <translation>В этой подписке нет узлов пула для проверки</translation>
    </message>
    <message>
        <source>Preparing the protocol, then the test starts</source>
        <translation>Готовим протокол, затем начнётся тест</translation>
    </message>
    <message>
        <source>Waiting for the VPN to go off, then the test starts by itself</source>
        <translation>Ждём отключения VPN, затем тест начнётся сам</translation>
    </message>
    <message>
        <source>Stopped: the tunnel came up, so speed was not measured - disconnect and measure again</source>
        <translation>Остановлено: поднялся туннель, поэтому скорость не измерена — отключитесь и измерьте снова</translation>
    </message>
    <message>
        <source>Stopped: the app went to the background, and iOS pauses it mid-test - keep this screen open and measure again</source>
        <translation>Остановлено: приложение ушло в фон, а iOS приостанавливает его посреди теста — держите этот экран открытым и измерьте снова</translation>
    </message>
    <message>
        <source>Disconnect first: with the tunnel up every probe goes through the exit</source>
        <translation>Сначала отключитесь: при поднятом туннеле все проверки идут через выход</translation>
    </message>
    <message>
        <source>Measured %1 of %2 addresses</source>
        <translation>Измерено адресов: %1 из %2</translation>
    </message>
</context>
<context>
    <name>PageServerTestInfo</name>
    <message>
        <source>How the measurement works</source>
        <translation>Как устроено измерение</translation>
    </message>
    <message>
        <source>Two numbers per node: the handshake time and the download speed from the node itself</source>
        <translation>Два числа на узел: время рукопожатия и скорость загрузки с самого узла</translation>
    </message>
    <message>
        <source>Handshake, ms</source>
        <translation>Рукопожатие, мс</translation>
    </message>
    <message>
        <source>A real connection attempt with the app&apos;s protocol, three tries averaged.</source>
        <translation>Настоящая попытка подключения протоколом приложения, среднее по трём попыткам.</translation>
    </message>
    <message>
        <source>Speed, Mbps</source>
        <translation>Скорость, Мбит/с</translation>
    </message>
    <message>
        <source>A download from the node itself in three rounds, averaged: the node&apos;s uplink, not the provider&apos;s or the tunnel&apos;s speed.</source>
        <translation>Загрузка с самого узла в три раунда, среднее: это канал узла, а не скорость провайдера или туннеля.</translation>
    </message>
    <message>
        <source>What the labels mean</source>
        <translation>Что значат метки</translation>
    </message>
    <message>
        <source>4K needs about 50 Mbps per stream, HD about 10-25 Mbps; below that, web and messengers. A handshake under 60 ms is also marked as good for gaming.</source>
        <translation>Для 4K нужно около 50 Мбит/с на поток, для HD — около 10–25 Мбит/с; ниже — веб и мессенджеры. Рукопожатие быстрее 60 мс также отмечается как подходящее для игр.</translation>
    </message>
    <message>
        <source>Jitter, ms</source>
        <translation>Джиттер, мс</translation>
    </message>
    <message>
        <source>The spread between the fastest and the slowest of the three tries.</source>
        <translation>Разброс между самой быстрой и самой медленной из трёх попыток.</translation>
    </message>
    <message>
        <source>Loss</source>
        <translation>Потери</translation>
    </message>
    <message>
        <source>Tries that got no answer.</source>
        <translation>Попытки, оставшиеся без ответа.</translation>
    </message>
    <message>
        <source>Why the VPN has to be off</source>
        <translation>Почему VPN должен быть выключен</translation>
    </message>
    <message>
        <source>The test runs from your device to the node directly. Through a tunnel both numbers would describe the exit server, not the path to the node you are choosing.</source>
        <translation>Тест идёт с вашего устройства прямо к узлу. Через туннель оба числа описывали бы сервер выхода, а не путь к выбираемому узлу.</translation>
    </message>
</context>
<context>
    <name>PageSettings</name>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Subscription</source>
        <translation>Подписка</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Приложение</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Подключение</translation>
    </message>
    <message>
        <source>How it works</source>
        <translation>Как это работает</translation>
    </message>
    <message>
        <source>Split tunneling</source>
        <translation>Раздельное туннелирование</translation>
    </message>
    <message>
        <source>Diagnostics</source>
        <translation>Диагностика</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Поддержка</translation>
    </message>
    <message>
        <source>About QELV Velmorin</source>
        <translation>О QELV Velmorin</translation>
    </message>
    <message>
        <source>Dev console</source>
        <translation>Консоль разработчика</translation>
    </message>
    <message>
        <source>Close application</source>
        <translation>Закрыть приложение</translation>
    </message>
</context>
<context>
    <name>PageSettingsAbout</name>
    <message>
        <source>About QELV Velmorin</source>
        <translation>О QELV Velmorin</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Поддержка</translation>
    </message>
    <message>
        <source>Questions and problems</source>
        <translation>Вопросы и проблемы</translation>
    </message>
    <message>
        <source>Contact us</source>
        <translation>Связаться с нами</translation>
    </message>
    <message>
        <source>Write to the team</source>
        <translation>Написать команде</translation>
    </message>
    <message>
        <source>Software version: %1</source>
        <translation>Версия программы: %1</translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation>Проверить обновления</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>Политика конфиденциальности</translation>
    </message>
</context>
<context>
    <name>PageSettingsApiDevices</name>
    <message>
        <source>Are you sure you want to unlink this device?</source>
        <translation>Отвязать это устройство?</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Cannot unlink device during active connection</source>
        <translation>Нельзя отвязать устройство во время активного подключения</translation>
    </message>
    <message>
        <source>Active Devices</source>
        <translation>Активные устройства</translation>
    </message>
    <message>
        <source> (current device)</source>
        <translation> (это устройство)</translation>
    </message>
    <message>
        <source>Support tag: </source>
        <translation>Тег поддержки: </translation>
    </message>
    <message>
        <source>Last updated: </source>
        <translation>Последнее обновление: </translation>
    </message>
</context>
<context>
    <name>PageSettingsApiInstructions</name>
    <message>
        <source>How to connect on another device</source>
        <translation>Как подключиться на другом устройстве</translation>
    </message>
    <message>
        <source>Setup guides on the QELV website</source>
        <translation>Инструкции по настройке на сайте QELV</translation>
    </message>
</context>
<context>
    <name>PageSettingsApiNativeConfigs</name>
    <message>
        <source>Your previous configuration file will no longer work, and it will not be possible to connect using it</source>
        <translation>Прежний файл конфигурации перестанет работать, и подключиться с ним будет нельзя</translation>
    </message>
    <message>
        <source>Generate a new %1 configuration file?</source>
        <translation>Создать новый файл конфигурации для %1?</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Revoke the current %1 configuration file?</source>
        <translation>Отозвать текущий файл конфигурации для %1?</translation>
    </message>
    <message>
        <source>Save Velmorin config</source>
        <translation>Сохранить конфигурацию Velmorin</translation>
    </message>
    <message>
        <source>Config files (*.conf)</source>
        <translation>Файлы конфигурации (*.conf)</translation>
    </message>
    <message>
        <source>Config file saved</source>
        <translation>Файл конфигурации сохранён</translation>
    </message>
    <message>
        <source>The config has been revoked</source>
        <translation>Конфигурация отозвана</translation>
    </message>
    <message>
        <source>Configuration Files</source>
        <translation>Файлы конфигурации</translation>
    </message>
    <message>
        <source>For router setup or the Velmorin app</source>
        <translation>Для настройки роутера или приложения Velmorin</translation>
    </message>
    <message>
        <source>The configuration needs to be reissued</source>
        <translation>Конфигурацию нужно выпустить заново</translation>
    </message>
</context>
<context>
    <name>PageSettingsApiServerInfo</name>
    <message>
        <source>Saved — applies after you reconnect the VPN</source>
        <translation>Сохранено — вступит в силу после переподключения VPN</translation>
    </message>
    <message>
        <source>skipped — turned off by you</source>
        <translation>пропущен — отключён вами</translation>
    </message>
    <message>
        <source>off</source>
        <translation>выкл.</translation>
    </message>
    <message>
        <source>checking…</source>
        <translation>проверяем…</translation>
    </message>
    <message>
        <source>checking… · %1 ms last</source>
        <translation>проверяем… · в прошлый раз %1 мс</translation>
    </message>
    <message>
        <source>checking… · —</source>
        <translation>проверяем… · —</translation>
    </message>
    <message>
        <source>unreachable</source>
        <translation>недоступен</translation>
    </message>
    <message>
        <source>in use</source>
        <translation>используется</translation>
    </message>
    <message>
        <source> ms · in use</source>
        <translation> мс · используется</translation>
    </message>
    <message>
        <source> ms · available</source>
        <translation> мс · доступен</translation>
    </message>
    <message>
        <source> ms · cached · in use</source>
        <translation> мс · из кэша · используется</translation>
    </message>
    <message>
        <source> ms · cached · available</source>
        <translation> мс · из кэша · доступен</translation>
    </message>
    <message>
        <source>unreachable · cached · in use</source>
        <translation>недоступен · из кэша · используется</translation>
    </message>
    <message>
        <source>unreachable · cached</source>
        <translation>недоступен · из кэша</translation>
    </message>
    <message>
        <source>not checked — VPN is on</source>
        <translation>не проверен — VPN включён</translation>
    </message>
    <message>
        <source>not measured yet</source>
        <translation>ещё не измерен</translation>
    </message>
    <message>
        <source>VPN is on — turn it off to check all addresses. Address changes apply after you reconnect.</source>
        <translation>VPN включён — выключите его, чтобы проверить все адреса. Изменения адресов вступят в силу после переподключения.</translation>
    </message>
    <message>
        <source>VPN is on — turn it off to check all addresses.</source>
        <translation>VPN включён — выключите его, чтобы проверить все адреса.</translation>
    </message>
    <message>
        <source>Pool addresses — all of them are used by default. Turn off the ones your operator blocks.</source>
        <translation>Адреса пула — по умолчанию используются все. Отключите те, что блокирует ваш оператор.</translation>
    </message>
    <message>
        <source>Pool addresses — all of them are used by default.</source>
        <translation>Адреса пула — по умолчанию используются все.</translation>
    </message>
    <message>
        <source>Sending…</source>
        <translation>Отправка…</translation>
    </message>
    <message>
        <source>Sent — thanks</source>
        <translation>Отправлено — спасибо</translation>
    </message>
    <message>
        <source>Send failed: %1</source>
        <translation>Не удалось отправить: %1</translation>
    </message>
    <message>
        <source>Send this report to support</source>
        <translation>Отправить этот отчёт в поддержку</translation>
    </message>
    <message>
        <source>Cannot reload API config during active connection</source>
        <translation>Нельзя обновить конфигурацию API во время активного подключения</translation>
    </message>
    <message>
        <source>Servers reloaded</source>
        <translation>Серверы обновлены</translation>
    </message>
    <message>
        <source>Failed to reload servers</source>
        <translation>Не удалось обновить серверы</translation>
    </message>
    <message>
        <source>Subscription Status</source>
        <translation>Статус подписки</translation>
    </message>
    <message>
        <source>Connected devices</source>
        <translation>Подключённые устройства</translation>
    </message>
    <message>
        <source>Valid until</source>
        <translation>Действует до</translation>
    </message>
    <message>
        <source>Configurations have been updated for some countries. Download and install the updated configuration files</source>
        <translation>Конфигурации для некоторых стран обновлены. Скачайте и установите новые файлы конфигурации</translation>
    </message>
    <message>
        <source>DNS (overridden)</source>
        <translation>DNS (заменён)</translation>
    </message>
    <message>
        <source>DNS</source>
        <translation>DNS</translation>
    </message>
    <message>
        <source>MTU (overridden)</source>
        <translation>MTU (заменён)</translation>
    </message>
    <message>
        <source>MTU</source>
        <translation>MTU</translation>
    </message>
    <message>
        <source>Tunnel IP</source>
        <translation>IP в туннеле</translation>
    </message>
    <message>
        <source>Turn on telemetry in Diagnostics to run the check</source>
        <translation>Включите телеметрию в разделе «Диагностика», чтобы запустить проверку</translation>
    </message>
    <message>
        <source>Check current connection</source>
        <translation>Проверить текущее подключение</translation>
    </message>
    <message>
        <source>Check available connections</source>
        <translation>Проверить доступные подключения</translation>
    </message>
    <message>
        <source>Collecting tunnel metrics…</source>
        <translation>Собираем показатели туннеля…</translation>
    </message>
    <message>
        <source>Tunnel only: DNS through the tunnel, MTU, tunnel IP, session</source>
        <translation>Только туннель: DNS через туннель, MTU, IP в туннеле, сеанс</translation>
    </message>
    <message>
        <source>Checking addresses…</source>
        <translation>Проверяем адреса…</translation>
    </message>
    <message>
        <source>Probes every address of this server: handshake, port, RTT</source>
        <translation>Проверяет каждый адрес этого сервера: рукопожатие, порт, RTT</translation>
    </message>
    <message>
        <source>Send to support</source>
        <translation>Отправить в поддержку</translation>
    </message>
    <message>
        <source>Copy report</source>
        <translation>Скопировать отчёт</translation>
    </message>
    <message>
        <source>Same JSON as Send — paste it wherever you need</source>
        <translation>Тот же JSON, что и при отправке, — вставьте куда нужно</translation>
    </message>
    <message>
        <source>Report copied</source>
        <translation>Отчёт скопирован</translation>
    </message>
    <message>
        <source>Technical information</source>
        <translation>Техническая информация</translation>
    </message>
    <message>
        <source>Connection country</source>
        <translation>Страна подключения</translation>
    </message>
    <message>
        <source>Protocol</source>
        <translation>Протокол</translation>
    </message>
    <message>
        <source>Endpoint in use</source>
        <translation>Используемый адрес</translation>
    </message>
    <message>
        <source>Endpoint</source>
        <translation>Адрес</translation>
    </message>
    <message>
        <source>Domain</source>
        <translation>Домен</translation>
    </message>
    <message>
        <source>Port in use</source>
        <translation>Используемый порт</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Порт</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Скорость</translation>
    </message>
    <message>
        <source>Ping</source>
        <translation>Пинг</translation>
    </message>
    <message>
        <source>Copy technical information</source>
        <translation>Скопировать техническую информацию</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопировано</translation>
    </message>
    <message>
        <source>Connection Link</source>
        <translation>Ссылка для подключения</translation>
    </message>
    <message>
        <source>A link for another client that supports this protocol</source>
        <translation>Ссылка для другого клиента, который поддерживает этот протокол</translation>
    </message>
    <message>
        <source>Connection link</source>
        <translation>Ссылка для подключения</translation>
    </message>
    <message>
        <source>Configuration Files</source>
        <translation>Файлы конфигурации</translation>
    </message>
    <message>
        <source>WireGuard configuration file (INI) for routers and other clients</source>
        <translation>Файл конфигурации WireGuard (INI) для роутеров и других клиентов</translation>
    </message>
    <message>
        <source>Configuration file (INI)</source>
        <translation>Файл конфигурации (INI)</translation>
    </message>
    <message>
        <source>Share connection</source>
        <translation>Поделиться подключением</translation>
    </message>
    <message>
        <source>A link for this server only, not the whole subscription</source>
        <translation>Ссылка только на этот сервер, а не на всю подписку</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Поддержка</translation>
    </message>
    <message>
        <source>Write to us, email, or Telegram</source>
        <translation>Напишите нам, на почту или в Telegram</translation>
    </message>
    <message>
        <source>How to connect on another device</source>
        <translation>Как подключиться на другом устройстве</translation>
    </message>
    <message>
        <source>Show raw config</source>
        <translation>Показать исходную конфигурацию</translation>
    </message>
    <message>
        <source>Raw JSON</source>
        <translation>Исходный JSON</translation>
    </message>
    <message>
        <source>Reload API config</source>
        <translation>Обновить конфигурацию API</translation>
    </message>
    <message>
        <source>Reload API config?</source>
        <translation>Обновить конфигурацию API?</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>PageSettingsApiSubscriptionKey</name>
    <message>
        <source>Copy key</source>
        <translation>Скопировать ключ</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопировано</translation>
    </message>
    <message>
        <source>Copy short code: %1</source>
        <translation>Скопировать короткий код: %1</translation>
    </message>
    <message>
        <source>Save key as a file</source>
        <translation>Сохранить ключ в файл</translation>
    </message>
    <message>
        <source>Save Velmorin config</source>
        <translation>Сохранить конфигурацию Velmorin</translation>
    </message>
    <message>
        <source>Config files (*.vpn)</source>
        <translation>Файлы конфигурации (*.vpn)</translation>
    </message>
    <message>
        <source>Show key text</source>
        <translation>Показать текст ключа</translation>
    </message>
    <message>
        <source>To read the QR code in the Velmorin app, tap + in the main menu → &apos;QR code&apos;</source>
        <translation>Чтобы считать QR-код в приложении Velmorin, нажмите + в главном меню → «QR-код»</translation>
    </message>
</context>
<context>
    <name>PageSettingsApiSupport</name>
    <message>
        <source>This link can&apos;t be opened</source>
        <translation>Эту ссылку нельзя открыть</translation>
    </message>
    <message>
        <source>Report copied — paste it into the support chat</source>
        <translation>Отчёт скопирован — вставьте его в чат поддержки</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Поддержка</translation>
    </message>
    <message>
        <source>Our technical support specialists are available to assist you at any time</source>
        <translation>Наши специалисты технической поддержки готовы помочь вам в любое время</translation>
    </message>
    <message>
        <source>Telegram</source>
        <translation>Telegram</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>Эл. почта</translation>
    </message>
    <message>
        <source>Email Billing &amp; Orders</source>
        <translation>Почта по оплате и заказам</translation>
    </message>
    <message>
        <source>Website</source>
        <translation>Сайт</translation>
    </message>
    <message>
        <source>Write to us</source>
        <translation>Напишите нам</translation>
    </message>
    <message>
        <source>What went wrong?</source>
        <translation>Что пошло не так?</translation>
    </message>
    <message>
        <source>Attach connection report</source>
        <translation>Приложить отчёт о подключении</translation>
    </message>
    <message>
        <source>Adds diagnostics: your addresses, handshake results, MTU and config. No browsing history, no traffic contents.</source>
        <translation>Добавляет диагностику: ваши адреса, результаты рукопожатий, MTU и конфигурацию. Без истории посещений и содержимого трафика.</translation>
    </message>
    <message>
        <source>Support tag</source>
        <translation>Тег поддержки</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопировано</translation>
    </message>
    <message>
        <source>Sending…</source>
        <translation>Отправка…</translation>
    </message>
    <message>
        <source>Send feedback</source>
        <translation>Отправить отзыв</translation>
    </message>
</context>
<context>
    <name>PageSettingsAppSplitTunneling</name>
    <message>
        <source>Remove </source>
        <translation>Удалить </translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Select the application&apos;s .exe file</source>
        <translation>Выберите .exe-файл приложения</translation>
    </message>
    <message>
        <source>Programs (*.exe)</source>
        <translation>Программы (*.exe)</translation>
    </message>
    <message>
        <source>Cannot change split tunneling settings during active connection</source>
        <translation>Нельзя менять раздельное туннелирование во время активного подключения</translation>
    </message>
    <message>
        <source>App split tunneling</source>
        <translation>Раздельное туннелирование приложений</translation>
    </message>
    <message>
        <source>Mode</source>
        <translation>Режим</translation>
    </message>
    <message>
        <source>Only &quot;Apps from the list should not have access via VPN&quot; mode is available on Windows</source>
        <translation>В Windows доступен только режим «Приложения из списка не должны работать через VPN»</translation>
    </message>
    <message>
        <source>Only the apps from the list should have access via VPN</source>
        <translation>Только приложения из списка должны работать через VPN</translation>
    </message>
    <message>
        <source>Apps from the list should not have access via VPN</source>
        <translation>Приложения из списка не должны работать через VPN</translation>
    </message>
    <message>
        <source>application name</source>
        <translation>название приложения</translation>
    </message>
</context>
<context>
    <name>PageSettingsApplication</name>
    <message>
        <source>Cannot reload configuration during active connection</source>
        <translation>Нельзя обновить конфигурацию во время активного подключения</translation>
    </message>
    <message>
        <source>Cannot reset settings during active connection</source>
        <translation>Нельзя сбросить настройки во время активного подключения</translation>
    </message>
    <message>
        <source>Servers reloaded</source>
        <translation>Серверы обновлены</translation>
    </message>
    <message>
        <source>Failed to reload servers</source>
        <translation>Не удалось обновить серверы</translation>
    </message>
    <message>
        <source>Application</source>
        <translation>Приложение</translation>
    </message>
    <message>
        <source>Subscription ID</source>
        <translation>ID подписки</translation>
    </message>
    <message>
        <source>not set</source>
        <translation>не задан</translation>
    </message>
    <message>
        <source>Subscription ID copied</source>
        <translation>ID подписки скопирован</translation>
    </message>
    <message>
        <source>Auto-update server list</source>
        <translation>Автообновление списка серверов</translation>
    </message>
    <message>
        <source>Periodically checks the server catalog version and refreshes the list only when it changed on the server.</source>
        <translation>Периодически проверяет версию каталога серверов и обновляет список, только если он изменился на сервере.</translation>
    </message>
    <message>
        <source>Experimental features</source>
        <translation>Экспериментальные функции</translation>
    </message>
    <message>
        <source>Experimental features list. Currently one item: service-based split tunneling. May work poorly — enable at your own risk.</source>
        <translation>Список экспериментальных функций. Сейчас в нём одна: раздельное туннелирование по сервисам. Может работать плохо — включайте на свой страх и риск.</translation>
    </message>
    <message>
        <source>Allow switch off endpoints</source>
        <translation>Разрешить отключать адреса</translation>
    </message>
    <message>
        <source>Adds a per-address switch to the server card, so an address your operator blocks can be turned off. On by default.</source>
        <translation>Добавляет в карточку сервера переключатель для каждого адреса, чтобы отключить адрес, который блокирует ваш оператор. Включено по умолчанию.</translation>
    </message>
    <message>
        <source>Check the tunnel after connecting</source>
        <translation>Проверять туннель после подключения</translation>
    </message>
    <message>
        <source>Right after a connection is up, resolves a name through the tunnel. Catches the case where the handshake succeeded but data does not flow. On by default.</source>
        <translation>Сразу после подключения разрешает имя через туннель. Ловит случай, когда рукопожатие прошло, а данные не идут. Включено по умолчанию.</translation>
    </message>
    <message>
        <source>Keep reconnecting</source>
        <translation>Переподключаться без остановки</translation>
    </message>
    <message>
        <source>If the connection fails or the internet disappears, keep retrying with a growing delay until you press Cancel — the app reconnects by itself when the network is back. On by default; when disabled, a failed attempt stops with an error.</source>
        <translation>Если подключение не удалось или пропал интернет, пробовать снова с растущей паузой, пока вы не нажмёте «Отмена», — приложение само переподключится, когда сеть вернётся. Включено по умолчанию; если выключить, неудачная попытка завершится ошибкой.</translation>
    </message>
    <message>
        <source>Auto start</source>
        <translation>Автозапуск</translation>
    </message>
    <message>
        <source>Launch the application every time the device is starts</source>
        <translation>Запускать приложение при каждом включении устройства</translation>
    </message>
    <message>
        <source>Auto connect</source>
        <translation>Автоподключение</translation>
    </message>
    <message>
        <source>Connect to VPN on app start</source>
        <translation>Подключаться к VPN при запуске приложения</translation>
    </message>
    <message>
        <source>Start minimized</source>
        <translation>Запускать свёрнутым</translation>
    </message>
    <message>
        <source>Launch application minimized (works with autostart option turned on)</source>
        <translation>Запускать приложение свёрнутым (работает при включённом автозапуске)</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>Dark mode</source>
        <translation>Тёмная тема</translation>
    </message>
    <message>
        <source>Use dark mode</source>
        <translation>Использовать тёмную тему</translation>
    </message>
    <message>
        <source>Reload all servers from subscription</source>
        <translation>Заново загрузить все серверы подписки</translation>
    </message>
    <message>
        <source>Reload all servers from subscription?</source>
        <translation>Заново загрузить все серверы подписки?</translation>
    </message>
    <message>
        <source>All servers from the current subscription will be removed and downloaded again. Use this if servers stopped working after an update.</source>
        <translation>Все серверы текущей подписки будут удалены и загружены заново. Используйте это, если серверы перестали работать после обновления.</translation>
    </message>
    <message>
        <source>Reload</source>
        <translation>Загрузить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Reset settings and remove all data from the application</source>
        <translation>Сбросить настройки и удалить все данные приложения</translation>
    </message>
    <message>
        <source>All settings will be reset to default. All installed Velmorin services will still remain on the server.</source>
        <translation>Все настройки будут сброшены к значениям по умолчанию. Все установленные сервисы Velmorin останутся на сервере.</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
</context>
<context>
    <name>PageSettingsBackup</name>
    <message>
        <source>Backup files (*.backup)</source>
        <translation>Файлы резервных копий (*.backup)</translation>
    </message>
    <message>
        <source>Save backup file</source>
        <translation>Сохранить файл резервной копии</translation>
    </message>
    <message>
        <source>Backup file saved</source>
        <translation>Резервная копия сохранена</translation>
    </message>
    <message>
        <source>Import settings from a backup file?</source>
        <translation>Импортировать настройки из резервной копии?</translation>
    </message>
    <message>
        <source>All current settings will be reset</source>
        <translation>Все текущие настройки будут сброшены</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Cannot restore backup settings during active connection</source>
        <translation>Нельзя восстановить настройки из резервной копии во время активного подключения</translation>
    </message>
    <message>
        <source>Back up your configuration</source>
        <translation>Резервная копия конфигурации</translation>
    </message>
    <message>
        <source>You can save your settings to a backup file to restore them the next time you install the application.</source>
        <translation>Вы можете сохранить настройки в файл резервной копии, чтобы восстановить их при следующей установке приложения.</translation>
    </message>
    <message>
        <source>The backup will contain your passwords and private keys for all servers added to Velmorin. Keep this information in a secure place.</source>
        <translation>Резервная копия будет содержать ваши пароли и закрытые ключи всех серверов, добавленных в Velmorin. Храните её в надёжном месте.</translation>
    </message>
    <message>
        <source>Make a backup</source>
        <translation>Создать резервную копию</translation>
    </message>
    <message>
        <source>Restore from backup</source>
        <translation>Восстановить из резервной копии</translation>
    </message>
    <message>
        <source>Open backup file</source>
        <translation>Открыть файл резервной копии</translation>
    </message>
</context>
<context>
    <name>PageSettingsConnection</name>
    <message>
        <source>Saved — applies after you reconnect the VPN</source>
        <translation>Сохранено — вступит в силу после переподключения VPN</translation>
    </message>
    <message>
        <source>Auto (from server)</source>
        <translation>Авто (с сервера)</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Подключение</translation>
    </message>
    <message>
        <source>Change DNS</source>
        <translation>Изменить DNS</translation>
    </message>
    <message>
        <source>Overrides server DNS for every connection. Applies after reconnect.</source>
        <translation>Заменяет DNS сервера для каждого подключения. Вступает в силу после переподключения.</translation>
    </message>
    <message>
        <source>Primary DNS</source>
        <translation>Основной DNS</translation>
    </message>
    <message>
        <source>Secondary DNS</source>
        <translation>Дополнительный DNS</translation>
    </message>
    <message>
        <source>Save DNS</source>
        <translation>Сохранить DNS</translation>
    </message>
    <message>
        <source>Change MTU</source>
        <translation>Изменить MTU</translation>
    </message>
    <message>
        <source>Overrides server MTU for WireGuard/OstreloWG. Applies after reconnect.</source>
        <translation>Заменяет MTU сервера для WireGuard/OstreloWG. Вступает в силу после переподключения.</translation>
    </message>
    <message>
        <source>MTU value</source>
        <translation>Значение MTU</translation>
    </message>
    <message>
        <source>Save MTU</source>
        <translation>Сохранить MTU</translation>
    </message>
    <message>
        <source>Route local network through VPN</source>
        <translation>Направлять локальную сеть через VPN</translation>
    </message>
    <message>
        <source>When off, devices in your local network (SSH, printers, shared folders) stay reachable while the VPN is on. Applies on the next connection.</source>
        <translation>Когда выключено, устройства вашей локальной сети (SSH, принтеры, общие папки) остаются доступны при включённом VPN. Вступает в силу при следующем подключении.</translation>
    </message>
    <message>
        <source>KillSwitch</source>
        <translation>KillSwitch</translation>
    </message>
    <message>
        <source>Blocks network connections without VPN</source>
        <translation>Блокирует сетевые подключения без VPN</translation>
    </message>
    <message>
        <source>Use VelmorinDNS</source>
        <translation>Использовать VelmorinDNS</translation>
    </message>
    <message>
        <source>If VelmorinDNS is installed on the server</source>
        <translation>Если VelmorinDNS установлен на сервере</translation>
    </message>
</context>
<context>
    <name>PageSettingsDns</name>
    <message>
        <source>DNS servers</source>
        <translation>DNS-серверы</translation>
    </message>
    <message>
        <source>If VelmorinDNS is not used or installed</source>
        <translation>Если VelmorinDNS не используется или не установлен</translation>
    </message>
    <message>
        <source>Default server does not support custom DNS</source>
        <translation>Сервер по умолчанию не поддерживает свой DNS</translation>
    </message>
    <message>
        <source>Primary DNS</source>
        <translation>Основной DNS</translation>
    </message>
    <message>
        <source>Secondary DNS</source>
        <translation>Дополнительный DNS</translation>
    </message>
    <message>
        <source>Restore default</source>
        <translation>Восстановить по умолчанию</translation>
    </message>
    <message>
        <source>Restore default DNS settings?</source>
        <translation>Восстановить настройки DNS по умолчанию?</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Settings have been reset</source>
        <translation>Настройки сброшены</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Settings saved</source>
        <translation>Настройки сохранены</translation>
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
        <translation>Включите, чтобы сетевой трафик шёл только через защищённый VPN-туннель и ваш IP и DNS-запросы не раскрылись случайно при обрыве связи</translation>
    </message>
    <message>
        <source>KillSwitch settings cannot be changed during an active connection</source>
        <translation>Настройки KillSwitch нельзя менять во время активного подключения</translation>
    </message>
    <message>
        <source>Soft KillSwitch</source>
        <translation>Мягкий KillSwitch</translation>
    </message>
    <message>
        <source>Internet access is blocked if the VPN disconnects unexpectedly</source>
        <translation>Доступ в интернет блокируется, если VPN неожиданно отключится</translation>
    </message>
    <message>
        <source>Strict KillSwitch</source>
        <translation>Строгий KillSwitch</translation>
    </message>
    <message>
        <source>Internet connection is blocked even when VPN is turned off manually or hasn&apos;t started</source>
        <translation>Интернет блокируется, даже когда VPN выключен вручную или ещё не запущен</translation>
    </message>
    <message>
        <source>Just a little heads-up</source>
        <translation>Небольшое предупреждение</translation>
    </message>
    <message>
        <source>If the VPN disconnects or drops while Strict KillSwitch is enabled, internet access will be blocked. To restore access, reconnect VPN or disable/change the KillSwitch.</source>
        <translation>Если при включённом строгом KillSwitch VPN отключится или оборвётся, доступ в интернет будет заблокирован. Чтобы вернуть доступ, снова подключите VPN или выключите либо измените KillSwitch.</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>DNS Exceptions</source>
        <translation>Исключения DNS</translation>
    </message>
    <message>
        <source>DNS servers listed here will remain accessible when KillSwitch is active</source>
        <translation>DNS-серверы из этого списка останутся доступны при включённом KillSwitch</translation>
    </message>
</context>
<context>
    <name>PageSettingsKillSwitchExceptions</name>
    <message>
        <source>Address files (*.json)</source>
        <translation>Файлы адресов (*.json)</translation>
    </message>
    <message>
        <source>Save addresses</source>
        <translation>Сохранить адреса</translation>
    </message>
    <message>
        <source>Open address file</source>
        <translation>Открыть файл адресов</translation>
    </message>
    <message>
        <source>DNS Exceptions</source>
        <translation>Исключения DNS</translation>
    </message>
    <message>
        <source>DNS servers listed here will remain accessible when KillSwitch is active</source>
        <translation>DNS-серверы из этого списка останутся доступны при включённом KillSwitch</translation>
    </message>
    <message>
        <source>Delete </source>
        <translation>Удалить </translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>IPv4 address</source>
        <translation>IPv4-адрес</translation>
    </message>
    <message>
        <source>Import / Export addresses</source>
        <translation>Импорт и экспорт адресов</translation>
    </message>
    <message>
        <source>Save address list</source>
        <translation>Сохранить список адресов</translation>
    </message>
    <message>
        <source>Replace address list</source>
        <translation>Заменить список адресов</translation>
    </message>
    <message>
        <source>Add imported addresses to existing ones</source>
        <translation>Добавить импортированные адреса к имеющимся</translation>
    </message>
</context>
<context>
    <name>PageSettingsLocalSubnets</name>
    <message>
        <source>Delete </source>
        <translation>Удалить </translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Additional options</source>
        <translation>Дополнительные параметры</translation>
    </message>
    <message>
        <source>Local subnets</source>
        <translation>Локальные подсети</translation>
    </message>
    <message>
        <source>Subnets listed here always bypass the VPN — they stay reachable even when the kill switch is on. The change is applied on the next connection.</source>
        <translation>Подсети из этого списка всегда идут в обход VPN — они доступны даже при включённом kill switch. Изменение вступит в силу при следующем подключении.</translation>
    </message>
    <message>
        <source>192.168.0.0/16 or 10.0.0.1</source>
        <translation>192.168.0.0/16 или 10.0.0.1</translation>
    </message>
    <message>
        <source>Clear the list</source>
        <translation>Очистить список</translation>
    </message>
</context>
<context>
    <name>PageSettingsLogging</name>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Logs files (*.log)</source>
        <translation>Файлы журналов (*.log)</translation>
    </message>
    <message>
        <source>Logs file saved</source>
        <translation>Файл журнала сохранён</translation>
    </message>
    <message>
        <source>VPN is on — turn off the VPN to check all servers. Through a tunnel the probe measures the tunnel, not the servers.</source>
        <translation>VPN включён — выключите VPN, чтобы проверить все серверы. Через туннель проверка измеряет туннель, а не серверы.</translation>
    </message>
    <message>
        <source>Probing %1 of %2… tap to cancel</source>
        <translation>Проверяем %1 из %2… нажмите, чтобы отменить</translation>
    </message>
    <message>
        <source>Scan ready — send it below or copy to clipboard</source>
        <translation>Проверка готова — отправьте её ниже или скопируйте в буфер обмена</translation>
    </message>
    <message>
        <source>Probe every address of every server in your subscription</source>
        <translation>Проверить каждый адрес каждого сервера вашей подписки</translation>
    </message>
    <message>
        <source>Sending…</source>
        <translation>Отправка…</translation>
    </message>
    <message>
        <source>Uploads this scan with your account tag</source>
        <translation>Отправляет эту проверку с тегом вашего аккаунта</translation>
    </message>
    <message>
        <source>never</source>
        <translation>никогда</translation>
    </message>
    <message>
        <source>Diagnostics</source>
        <translation>Диагностика</translation>
    </message>
    <message>
        <source>Logs are stored only on this device. Enable log saving in case of application malfunction. By default, logging functionality is disabled.</source>
        <translation>Журналы хранятся только на этом устройстве. Включите сохранение журналов, если приложение работает неправильно. По умолчанию журналирование выключено.</translation>
    </message>
    <message>
        <source>Enable logs</source>
        <translation>Включить журналы</translation>
    </message>
    <message>
        <source>Share network telemetry</source>
        <translation>Делиться сетевой телеметрией</translation>
    </message>
    <message>
        <source>Probes how this device reaches our servers (DNS, ping, ports) and lets you send the result to support. Collected on this device only, sent only when you tap</source>
        <translation>Проверяет, как это устройство достигает наших серверов (DNS, пинг, порты), и позволяет отправить результат в поддержку. Собирается только на этом устройстве, отправляется только по нажатию</translation>
    </message>
    <message>
        <source>Send to support</source>
        <translation>Отправить в поддержку</translation>
    </message>
    <message>
        <source>. Off by default.</source>
        <translation>. По умолчанию выключено.</translation>
    </message>
    <message>
        <source>Show server ping values</source>
        <translation>Показывать пинг серверов</translation>
    </message>
    <message>
        <source>By default the server list shows only a colored status dot. Enable to see the exact latency in milliseconds and the current speed on the main screen.</source>
        <translation>По умолчанию список серверов показывает только цветную точку состояния. Включите, чтобы видеть точную задержку в миллисекундах и текущую скорость на главном экране.</translation>
    </message>
    <message>
        <source>Check all servers again</source>
        <translation>Проверить все серверы снова</translation>
    </message>
    <message>
        <source>Check all servers</source>
        <translation>Проверить все серверы</translation>
    </message>
    <message>
        <source>Send scan to support</source>
        <translation>Отправить проверку в поддержку</translation>
    </message>
    <message>
        <source>Copy scan to clipboard</source>
        <translation>Скопировать проверку в буфер обмена</translation>
    </message>
    <message>
        <source>Same text as the upload — paste it in the chat if sending fails</source>
        <translation>Тот же текст, что и при отправке, — вставьте его в чат, если отправка не удалась</translation>
    </message>
    <message>
        <source>Scan copied to clipboard</source>
        <translation>Проверка скопирована в буфер обмена</translation>
    </message>
    <message>
        <source>Last auto report</source>
        <translation>Последний автоотчёт</translation>
    </message>
    <message>
        <source>Clear logs</source>
        <translation>Очистить журналы</translation>
    </message>
    <message>
        <source>Clear logs?</source>
        <translation>Очистить журналы?</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Logs have been cleaned up</source>
        <translation>Журналы очищены</translation>
    </message>
    <message>
        <source>Client logs</source>
        <translation>Журналы клиента</translation>
    </message>
    <message>
        <source>Velmorin logs</source>
        <translation>Журналы Velmorin</translation>
    </message>
    <message>
        <source>Service logs</source>
        <translation>Журналы службы</translation>
    </message>
    <message>
        <source>Velmorin-service logs</source>
        <translation>Журналы Velmorin-service</translation>
    </message>
    <message>
        <source>Open logs folder</source>
        <translation>Открыть папку журналов</translation>
    </message>
    <message>
        <source>Export logs</source>
        <translation>Экспортировать журналы</translation>
    </message>
</context>
<context>
    <name>PageSettingsRuAppsHelp</name>
    <message>
        <source>Bank and marketplace apps</source>
        <translation>Банковские приложения и маркетплейсы</translation>
    </message>
    <message>
        <source>Ozon, Wildberries, banks and Gosuslugi detect VPN and may restrict access</source>
        <translation>Ozon, Wildberries, банки и Госуслуги распознают VPN и могут ограничивать доступ</translation>
    </message>
    <message>
        <source>Enable the «Online Banking» and/or «RU services» presets in site split tunneling — their traffic will go directly, bypassing the VPN.</source>
        <translation>Включите наборы «Онлайн-банкинг» и/или «Российские сервисы» в раздельном туннелировании сайтов — их трафик пойдёт напрямую, в обход VPN.</translation>
    </message>
    <message>
        <source>If an app still refuses to work, the only remaining option is to pause the VPN while using it — some apps detect the VPN interface itself, which cannot be hidden on this platform.</source>
        <translation>Если приложение всё равно отказывается работать, остаётся только приостановить VPN на время его использования — некоторые приложения распознают сам VPN-интерфейс, а скрыть его на этой платформе нельзя.</translation>
    </message>
</context>
<context>
    <name>PageSettingsServerData</name>
    <message>
        <source>Cannot remove server during active connection</source>
        <translation>Нельзя удалить сервер во время активного подключения</translation>
    </message>
    <message>
        <source>Cannot reset API config during active connection</source>
        <translation>Нельзя сбросить конфигурацию API во время активного подключения</translation>
    </message>
    <message>
        <source>Remove server from application</source>
        <translation>Удалить сервер из приложения</translation>
    </message>
    <message>
        <source>Do you want to remove the server from application?</source>
        <translation>Удалить сервер из приложения?</translation>
    </message>
    <message>
        <source>All installed Velmorin services will still remain on the server.</source>
        <translation>Все установленные сервисы Velmorin останутся на сервере.</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Reset API config</source>
        <translation>Сбросить конфигурацию API</translation>
    </message>
    <message>
        <source>Do you want to reset API config?</source>
        <translation>Сбросить конфигурацию API?</translation>
    </message>
</context>
<context>
    <name>PageSettingsServerInfo</name>
    <message>
        <source>Rename</source>
        <translation>Переименовать</translation>
    </message>
</context>
<context>
    <name>PageSettingsServersList</name>
    <message>
        <source>Servers</source>
        <translation>Серверы</translation>
    </message>
    <message>
        <source>How it works</source>
        <translation>Как это работает</translation>
    </message>
    <message>
        <source>Measure ping</source>
        <translation>Измерить пинг</translation>
    </message>
    <message>
        <source>Reload servers</source>
        <translation>Обновить серверы</translation>
    </message>
    <message>
        <source>Add server</source>
        <translation>Добавить сервер</translation>
    </message>
</context>
<context>
    <name>PageSettingsShare</name>
    <message>
        <source>Enter a name for this link</source>
        <translation>Введите название для этой ссылки</translation>
    </message>
    <message>
        <source>Revoke this link?</source>
        <translation>Отозвать эту ссылку?</translation>
    </message>
    <message>
        <source>The person you shared this connection with will immediately lose access to it</source>
        <translation>Человек, с которым вы поделились этим подключением, сразу потеряет к нему доступ</translation>
    </message>
    <message>
        <source>Revoke</source>
        <translation>Отозвать</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопировано</translation>
    </message>
    <message>
        <source>Link revoked</source>
        <translation>Ссылка отозвана</translation>
    </message>
    <message>
        <source>Share connection</source>
        <translation>Поделиться подключением</translation>
    </message>
    <message>
        <source>Only %1. The rest of the subscription stays on your account.</source>
        <translation>Только %1. Остальная подписка остаётся в вашем аккаунте.</translation>
    </message>
    <message>
        <source>Friend&apos;s name</source>
        <translation>Имя друга</translation>
    </message>
    <message>
        <source>For example, Mom&apos;s phone</source>
        <translation>Например, телефон мамы</translation>
    </message>
    <message>
        <source>Create link</source>
        <translation>Создать ссылку</translation>
    </message>
    <message>
        <source>Your link is ready</source>
        <translation>Ваша ссылка готова</translation>
    </message>
    <message>
        <source>Active links</source>
        <translation>Активные ссылки</translation>
    </message>
    <message>
        <source>You haven&apos;t shared this connection yet</source>
        <translation>Вы ещё не делились этим подключением</translation>
    </message>
    <message>
        <source>Shared link</source>
        <translation>Общая ссылка</translation>
    </message>
</context>
<context>
    <name>PageSettingsSplitPresets</name>
    <message>
        <source>Service-based split tunneling</source>
        <translation>Раздельное туннелирование по сервисам</translation>
    </message>
    <message>
        <source>Selected services are routed opposite to the default connection: bypass VPN when everything goes through it, or via VPN when the default is direct. Changes apply on the next connection.</source>
        <translation>Выбранные сервисы идут противоположно подключению по умолчанию: в обход VPN, когда через него идёт всё, или через VPN, когда по умолчанию всё напрямую. Изменения вступят в силу при следующем подключении.</translation>
    </message>
    <message>
        <source>Experimental feature — may work poorly on some networks.</source>
        <translation>Экспериментальная функция — в некоторых сетях может работать плохо.</translation>
    </message>
    <message>
        <source>VPN is connected — changes will apply on the next connection</source>
        <translation>VPN подключён — изменения вступят в силу при следующем подключении</translation>
    </message>
    <message>
        <source>Current direction: everything goes through VPN, selected services bypass it</source>
        <translation>Текущее направление: всё идёт через VPN, выбранные сервисы — в обход</translation>
    </message>
    <message>
        <source>Current direction: only selected sites and services go through VPN</source>
        <translation>Текущее направление: через VPN идут только выбранные сайты и сервисы</translation>
    </message>
    <message>
        <source>No services available yet. They will appear after the subscription sync.</source>
        <translation>Сервисов пока нет. Они появятся после синхронизации подписки.</translation>
    </message>
</context>
<context>
    <name>PageSettingsSplitTunneling</name>
    <message>
        <source>Sites files (*.json)</source>
        <translation>Файлы сайтов (*.json)</translation>
    </message>
    <message>
        <source>Remove </source>
        <translation>Удалить </translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Open sites file</source>
        <translation>Открыть файл сайтов</translation>
    </message>
    <message>
        <source>Save sites</source>
        <translation>Сохранить сайты</translation>
    </message>
    <message>
        <source>Clear site list?</source>
        <translation>Очистить список сайтов?</translation>
    </message>
    <message>
        <source>All sites will be removed from list.</source>
        <translation>Все сайты будут удалены из списка.</translation>
    </message>
    <message>
        <source>Default server does not support split tunneling function</source>
        <translation>Сервер по умолчанию не поддерживает раздельное туннелирование</translation>
    </message>
    <message>
        <source>Additional options</source>
        <translation>Дополнительные параметры</translation>
    </message>
    <message>
        <source>Site-based split tunneling</source>
        <translation>Раздельное туннелирование сайтов</translation>
    </message>
    <message>
        <source>Addresses from the list should not be accessed via VPN</source>
        <translation>Адреса из списка не должны открываться через VPN</translation>
    </message>
    <message>
        <source>Only the sites listed here will be accessed through the VPN</source>
        <translation>Только сайты из этого списка будут открываться через VPN</translation>
    </message>
    <message>
        <source>VPN is connected — changes will apply on the next connection</source>
        <translation>VPN подключён — изменения вступят в силу при следующем подключении</translation>
    </message>
    <message>
        <source>Local subnets always bypassing the VPN</source>
        <translation>Локальные подсети всегда в обход VPN</translation>
    </message>
    <message>
        <source>Bank and marketplace apps don&apos;t work?</source>
        <translation>Не работают банковские приложения и маркетплейсы?</translation>
    </message>
    <message>
        <source>Sites</source>
        <translation>Сайты</translation>
    </message>
    <message>
        <source>website or IP</source>
        <translation>сайт или IP</translation>
    </message>
    <message>
        <source>Import</source>
        <translation>Импорт</translation>
    </message>
    <message>
        <source>Save site list</source>
        <translation>Сохранить список сайтов</translation>
    </message>
    <message>
        <source>Clear site list</source>
        <translation>Очистить список сайтов</translation>
    </message>
    <message>
        <source>Import a list of sites</source>
        <translation>Импорт списка сайтов</translation>
    </message>
    <message>
        <source>Replace site list</source>
        <translation>Заменить список сайтов</translation>
    </message>
    <message>
        <source>Add imported sites to existing ones</source>
        <translation>Добавить импортированные сайты к имеющимся</translation>
    </message>
</context>
<context>
    <name>PageSettingsSplitTunnelingOverview</name>
    <message>
        <source>Split tunneling</source>
        <translation>Раздельное туннелирование</translation>
    </message>
    <message>
        <source>Allows you to connect to some sites or applications through a VPN connection and bypass others</source>
        <translation>Позволяет открывать одни сайты или приложения через VPN, а другие — в обход</translation>
    </message>
    <message>
        <source>Split tunneling on the server</source>
        <translation>Раздельное туннелирование на сервере</translation>
    </message>
    <message>
        <source>Enabled 
Can&apos;t be disabled for current server</source>
        <translation>Включено 
Нельзя отключить для текущего сервера</translation>
    </message>
    <message>
        <source>Site and service split tunneling</source>
        <translation>Раздельное туннелирование сайтов и сервисов</translation>
    </message>
    <message>
        <source>Manage the site list</source>
        <translation>Управлять списком сайтов</translation>
    </message>
    <message>
        <source>Manage the service list</source>
        <translation>Управлять списком сервисов</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>Включено</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>Выключено</translation>
    </message>
    <message>
        <source>App-based split tunneling</source>
        <translation>Раздельное туннелирование приложений</translation>
    </message>
    <message>
        <source>Manage the app list</source>
        <translation>Управлять списком приложений</translation>
    </message>
</context>
<context>
    <name>PageSettingsSubscriptions</name>
    <message>
        <source>Copied</source>
        <translation>Скопировано</translation>
    </message>
    <message>
        <source>expired</source>
        <translation>истекла</translation>
    </message>
    <message>
        <source>unlimited</source>
        <translation>без ограничений</translation>
    </message>
    <message>
        <source>Subscription</source>
        <translation>Подписка</translation>
    </message>
    <message>
        <source>Every subscription this device is linked to</source>
        <translation>Все подписки, к которым привязано это устройство</translation>
    </message>
    <message>
        <source>No subscriptions found on this device</source>
        <translation>На этом устройстве подписок не найдено</translation>
    </message>
    <message>
        <source>Subscription ID</source>
        <translation>ID подписки</translation>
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
        <translation>Действует до</translation>
    </message>
    <message>
        <source>Traffic</source>
        <translation>Трафик</translation>
    </message>
    <message>
        <source>Add subscription</source>
        <translation>Добавить подписку</translation>
    </message>
</context>
<context>
    <name>PageSetupWizardApiServiceInfo</name>
    <message>
        <source>For the region</source>
        <translation>Для региона</translation>
    </message>
    <message>
        <source>Price</source>
        <translation>Цена</translation>
    </message>
    <message>
        <source>Work period</source>
        <translation>Срок действия</translation>
    </message>
    <message>
        <source>Speed</source>
        <translation>Скорость</translation>
    </message>
    <message>
        <source>Features</source>
        <translation>Возможности</translation>
    </message>
    <message>
        <source>All countries</source>
        <translation>Все страны</translation>
    </message>
    <message>
        <source>Subscribe Now</source>
        <translation>Оформить подписку</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Подключиться</translation>
    </message>
</context>
<context>
    <name>PageSetupWizardApiServicesList</name>
    <message>
        <source>Unrecognized input — paste an activation key, qelv:// link, subscription UUID, vless:// configuration, or a WireGuard config</source>
        <translation>Не удалось распознать ввод — вставьте ключ активации, ссылку qelv://, UUID подписки, конфигурацию vless:// или конфигурацию WireGuard</translation>
    </message>
    <message>
        <source>VPN by QELV</source>
        <translation>VPN от QELV</translation>
    </message>
    <message>
        <source>Choose a VPN service that suits your needs.</source>
        <translation>Выберите VPN-сервис, который вам подходит.</translation>
    </message>
    <message>
        <source>I have a subscription ID</source>
        <translation>У меня есть ID подписки</translation>
    </message>
    <message>
        <source>Subscription ID</source>
        <translation>ID подписки</translation>
    </message>
    <message>
        <source>Enter UUID</source>
        <translation>Введите UUID</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>No subscription selected</source>
        <translation>Подписка не выбрана</translation>
    </message>
    <message>
        <source>Subscription: %1</source>
        <translation>Подписка: %1</translation>
    </message>
    <message>
        <source>Free</source>
        <translation>Бесплатно</translation>
    </message>
</context>
<context>
    <name>PageSetupWizardConfigSource</name>
    <message>
        <source>File with connection settings</source>
        <translation>Файл с настройками подключения</translation>
    </message>
    <message>
        <source>QR code</source>
        <translation>QR-код</translation>
    </message>
    <message>
        <source>VPN by QELV</source>
        <translation>VPN от QELV</translation>
    </message>
    <message>
        <source>Connect to classic paid and free VPN services from QELV</source>
        <translation>Подключайтесь к классическим платным и бесплатным VPN-сервисам QELV</translation>
    </message>
    <message>
        <source>Restore purchases</source>
        <translation>Восстановить покупки</translation>
    </message>
    <message>
        <source>I have nothing</source>
        <translation>У меня ничего нет</translation>
    </message>
    <message>
        <source>Restore from backup</source>
        <translation>Восстановить из резервной копии</translation>
    </message>
    <message>
        <source>Config or backup files (*.vpn *.conf *.json *.backup)</source>
        <translation>Файлы конфигурации или резервные копии (*.vpn *.conf *.json *.backup)</translation>
    </message>
    <message>
        <source>Config files (*.vpn *.conf *.json)</source>
        <translation>Файлы конфигурации (*.vpn *.conf *.json)</translation>
    </message>
    <message>
        <source>Open config file</source>
        <translation>Открыть файл конфигурации</translation>
    </message>
    <message>
        <source>Open backup file</source>
        <translation>Открыть файл резервной копии</translation>
    </message>
    <message>
        <source>Backup files (*.backup)</source>
        <translation>Файлы резервных копий (*.backup)</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Logs files (*.log)</source>
        <translation>Файлы журналов (*.log)</translation>
    </message>
    <message>
        <source>Logs file saved</source>
        <translation>Файл журнала сохранён</translation>
    </message>
    <message>
        <source>All configurations have already been added</source>
        <translation>Все конфигурации уже добавлены</translation>
    </message>
    <message>
        <source>Unrecognized input — paste an activation key, qelv:// link, subscription UUID, vless:// configuration, or a WireGuard config</source>
        <translation>Не удалось распознать ввод — вставьте ключ активации, ссылку qelv://, UUID подписки, конфигурацию vless:// или конфигурацию WireGuard</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Подключение</translation>
    </message>
    <message>
        <source>Insert a key or a WireGuard config, add a file, or scan the QR-code</source>
        <translation>Вставьте ключ или конфигурацию WireGuard, добавьте файл или отсканируйте QR-код</translation>
    </message>
    <message>
        <source>Insert key</source>
        <translation>Вставьте ключ</translation>
    </message>
    <message>
        <source>Insert</source>
        <translation>Вставить</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Other connection options</source>
        <translation>Другие способы подключения</translation>
    </message>
    <message>
        <source>QELV website</source>
        <translation>Сайт QELV</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>Enable logs</source>
        <translation>Включить журналы</translation>
    </message>
    <message>
        <source>Export client logs</source>
        <translation>Экспорт журналов клиента</translation>
    </message>
    <message>
        <source>Support tag</source>
        <translation>Тег поддержки</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопировано</translation>
    </message>
    <message>
        <source>Subscription loaded</source>
        <translation>Подписка загружена</translation>
    </message>
    <message numerus="yes">
        <source>Found %n configuration(s). Add them all?</source>
        <translation>
            <numerusform>Найдена %n конфигурация. Добавить все?</numerusform>
            <numerusform>Найдено %n конфигурации. Добавить все?</numerusform>
            <numerusform>Найдено %n конфигураций. Добавить все?</numerusform>
        </translation>
    </message>
    <message>
        <source>Delete previous configurations</source>
        <translation>Удалить прежние конфигурации</translation>
    </message>
    <message numerus="yes">
        <source>Add %n server(s)</source>
        <translation>
            <numerusform>Добавить %n сервер</numerusform>
            <numerusform>Добавить %n сервера</numerusform>
            <numerusform>Добавить %n серверов</numerusform>
        </translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Activation key</source>
        <translation>Ключ активации</translation>
    </message>
    <message numerus="yes">
        <source>This key gives you %n GiB of traffic</source>
        <translation>
            <numerusform>Этот ключ даёт %n ГиБ трафика</numerusform>
            <numerusform>Этот ключ даёт %n ГиБ трафика</numerusform>
            <numerusform>Этот ключ даёт %n ГиБ трафика</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>This key gives you %n day(s) of VPN access</source>
        <translation>
            <numerusform>Этот ключ даёт %n день доступа к VPN</numerusform>
            <numerusform>Этот ключ даёт %n дня доступа к VPN</numerusform>
            <numerusform>Этот ключ даёт %n дней доступа к VPN</numerusform>
        </translation>
    </message>
    <message>
        <source>Email</source>
        <translation>Эл. почта</translation>
    </message>
    <message>
        <source>Activate</source>
        <translation>Активировать</translation>
    </message>
    <message>
        <source>Enter your email</source>
        <translation>Введите адрес эл. почты</translation>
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
        <translation>На этом устройстве нет камеры, которой может пользоваться приложение, поэтому QR-коды здесь не сканируются. Вставьте ключ или откройте файл конфигурации.</translation>
    </message>
</context>
<context>
    <name>PageSetupWizardStart</name>
    <message>
        <source>Let&apos;s get started</source>
        <translation>Начнём</translation>
    </message>
</context>
<context>
    <name>PageSetupWizardViewConfig</name>
    <message>
        <source>New connection</source>
        <translation>Новое подключение</translation>
    </message>
    <message>
        <source>File name</source>
        <translation>Имя файла</translation>
    </message>
    <message>
        <source>Collapse content</source>
        <translation>Свернуть содержимое</translation>
    </message>
    <message>
        <source>Show content</source>
        <translation>Показать содержимое</translation>
    </message>
    <message>
        <source>Use connection codes only from sources you trust. Codes from public sources may have been created to intercept your data.</source>
        <translation>Используйте коды подключения только из источников, которым доверяете. Коды из открытых источников могли быть созданы, чтобы перехватывать ваши данные.</translation>
    </message>
    <message>
        <source>Enable WireGuard obfuscation. It may be useful if WireGuard is blocked on your provider.</source>
        <translation>Включите обфускацию WireGuard. Это может помочь, если ваш провайдер блокирует WireGuard.</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Подключиться</translation>
    </message>
</context>
<context>
    <name>PageStart</name>
    <message>
        <source>Help us fix connection problems?</source>
        <translation>Поможете нам исправлять проблемы с подключением?</translation>
    </message>
    <message>
        <source>Send technical reports when a connection fails: which server, port and protocol were used, error codes and timings. No traffic, no domains, no account data.</source>
        <translation>Отправлять технические отчёты, когда подключение не удаётся: какой сервер, порт и протокол использовались, коды ошибок и время. Без трафика, доменов и данных аккаунта.</translation>
    </message>
    <message>
        <source>Send diagnostics</source>
        <translation>Отправлять диагностику</translation>
    </message>
    <message>
        <source>Not now</source>
        <translation>Не сейчас</translation>
    </message>
    <message>
        <source>Logging was disabled after 14 days, log files were deleted</source>
        <translation>Через 14 дней журналирование отключено, файлы журналов удалены</translation>
    </message>
    <message>
        <source>Settings restored from backup file</source>
        <translation>Настройки восстановлены из резервной копии</translation>
    </message>
    <message>
        <source>Logging is enabled. Note that logs will be automatically</source>
        <translation>Журналирование включено. Учтите, что журналы будут автоматически</translation>
    </message>
    <message>
        <source>disabled after 14 days, and all log files will be deleted.</source>
        <translation>отключены через 14 дней, а все файлы журналов удалены.</translation>
    </message>
    <message>
        <source>Import settings from a backup file?</source>
        <translation>Импортировать настройки из резервной копии?</translation>
    </message>
    <message>
        <source>All current settings will be reset</source>
        <translation>Все текущие настройки будут сброшены</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Продолжить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>PopupType</name>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Website in Tor network</source>
        <translation>Сайт в сети Tor</translation>
    </message>
    <message>
        <source>VelmorinDNS</source>
        <translation>VelmorinDNS</translation>
    </message>
    <message>
        <source>SFTP file sharing service</source>
        <translation>Файловый сервис SFTP</translation>
    </message>
    <message>
        <source>SOCKS5 proxy server</source>
        <translation>Прокси-сервер SOCKS5</translation>
    </message>
    <message>
        <source>OstreloWG is a special protocol based on WireGuard. It provides high connection speed and ensures stable operation even in the most challenging network conditions.</source>
        <translation>OstreloWG — особый протокол на основе WireGuard. Он даёт высокую скорость и стабильно работает даже в самых сложных сетевых условиях.</translation>
    </message>
    <message>
        <source>WireGuard - popular VPN protocol with high performance, high speed and low power consumption.</source>
        <translation>WireGuard — популярный VPN-протокол с высокой производительностью, высокой скоростью и низким энергопотреблением.</translation>
    </message>
    <message>
        <source>XRay with REALITY masks VPN traffic as web traffic and protects against active probing. It is highly resistant to detection and offers high speed.</source>
        <translation>XRay с REALITY маскирует VPN-трафик под веб-трафик и защищает от активного зондирования. Его трудно обнаружить, и он работает быстро.</translation>
    </message>
    <message>
        <source>Deploy a WordPress site on the Tor network in two clicks.</source>
        <translation>Разверните сайт на WordPress в сети Tor в два клика.</translation>
    </message>
    <message>
        <source>Replace the current DNS server with your own. This will increase your privacy level.</source>
        <translation>Замените текущий DNS-сервер своим. Это повысит уровень вашей приватности.</translation>
    </message>
    <message>
        <source>Create a file vault on your server to securely store and transfer files.</source>
        <translation>Создайте на своём сервере файловое хранилище, чтобы безопасно хранить и передавать файлы.</translation>
    </message>
    <message>
        <source>WireGuard is a modern, streamlined VPN protocol. Its encryption settings are fixed, which keeps it simple and gives it low latency and high throughput, but its packets carry recognisable signatures that DPI systems identify easily.

Features:
* Available on all platforms of the application
* Low power consumption on mobile devices
* Minimal configuration
* Easily detected by DPI systems (susceptible to blocking)
* Operates over the UDP network protocol</source>
        <translation>WireGuard — современный, простой VPN-протокол. Его настройки шифрования фиксированы: это делает его простым, с низкой задержкой и высокой пропускной способностью, но его пакеты имеют узнаваемые сигнатуры, которые системы DPI легко распознают.

Особенности:
* Доступен на всех платформах приложения
* Низкое энергопотребление на мобильных устройствах
* Минимум настроек
* Легко обнаруживается системами DPI (уязвим для блокировок)
* Работает по сетевому протоколу UDP</translation>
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
        <translation>OstreloWG — протокол на основе WireGuard. Он сохраняет простоту и скорость WireGuard и устраняет его главную слабость — лёгкое обнаружение системами DPI — благодаря обфускации трафика.

Выбирайте OstreloWG, когда нужно быстрое и незаметное подключение.

Особенности:
* Доступен на всех платформах приложения
* Низкий расход батареи на мобильных устройствах
* Минимум настроек
* Не обнаруживается системами анализа трафика (DPI)
* Работает по сетевому протоколу UDP</translation>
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
        <translation>REALITY, созданный разработчиками XRay, распознаёт системы цензуры во время TLS-рукопожатия и перенаправляет подозрительный трафик на настоящий известный сайт, который предъявляет свой подлинный сертификат.

В отличие от VMess, VLESS и XTLS-Vision, в REALITY встроено распознавание «свой-чужой»: зонды видят только настоящий сайт, а трафик клиента доходит до VPN.

Особенности:
* Устойчив к активному зондированию и системам DPI
* Не нужна особая настройка для маскировки трафика
* Эффективен в регионах с жёсткой цензурой
* Минимальный расход батареи
* Работает по сетевому протоколу TCP</translation>
    </message>
    <message>
        <source>DNS Service</source>
        <translation>DNS-сервис</translation>
    </message>
    <message>
        <source>After installation, Velmorin creates a file storage on your server. You can reach it with FileZilla or other SFTP clients, or mount it as a disk on your computer.

For details, see the support section &quot;Create SFTP file storage.&quot;</source>
        <translation>После установки Velmorin создаёт файловое хранилище на вашем сервере. Подключайтесь к нему через FileZilla или другие SFTP-клиенты либо подключите его как диск на компьютере.

Подробнее — в разделе поддержки «Создание файлового хранилища SFTP».</translation>
    </message>
    <message>
        <source>No error</source>
        <translation>Нет ошибки</translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation>Неизвестная ошибка</translation>
    </message>
    <message>
        <source>Function not implemented</source>
        <translation>Функция не реализована</translation>
    </message>
    <message>
        <source>Background service is not running</source>
        <translation>Фоновая служба не запущена</translation>
    </message>
    <message>
        <source>The selected protocol is not supported on the current platform</source>
        <translation>Выбранный протокол не поддерживается на этой платформе</translation>
    </message>
    <message>
        <source>Server check failed</source>
        <translation>Проверка сервера не удалась</translation>
    </message>
    <message>
        <source>Server port already used. Check for another software</source>
        <translation>Порт сервера уже занят. Проверьте, не использует ли его другая программа</translation>
    </message>
    <message>
        <source>Server error: Docker container missing</source>
        <translation>Ошибка сервера: нет контейнера Docker</translation>
    </message>
    <message>
        <source>Server error: Docker failed</source>
        <translation>Ошибка сервера: сбой Docker</translation>
    </message>
    <message>
        <source>Installation canceled by user</source>
        <translation>Установка отменена пользователем</translation>
    </message>
    <message>
        <source>The user is not a member of the sudo group</source>
        <translation>Пользователь не входит в группу sudo</translation>
    </message>
    <message>
        <source>Server error: Package manager error</source>
        <translation>Ошибка сервера: ошибка менеджера пакетов</translation>
    </message>
    <message>
        <source>The sudo package is not pre-installed on the server</source>
        <translation>Пакет sudo не установлен на сервере</translation>
    </message>
    <message>
        <source>The server user&apos;s home directory is not accessible</source>
        <translation>Домашняя папка пользователя на сервере недоступна</translation>
    </message>
    <message>
        <source>Action not allowed in sudoers</source>
        <translation>Действие не разрешено в sudoers</translation>
    </message>
    <message>
        <source>The user&apos;s password is required</source>
        <translation>Нужен пароль пользователя</translation>
    </message>
    <message>
        <source>Docker error: runc doesn&apos;t work on cgroups v2</source>
        <translation>Ошибка Docker: runc не работает с cgroups v2</translation>
    </message>
    <message>
        <source>Server error: cgroup mountpoint does not exist</source>
        <translation>Ошибка сервера: точка монтирования cgroup не существует</translation>
    </message>
    <message>
        <source>Docker error: The pull rate limit has been reached</source>
        <translation>Ошибка Docker: достигнут лимит загрузок образов</translation>
    </message>
    <message>
        <source>Server error: Linux kernel is too old</source>
        <translation>Ошибка сервера: слишком старое ядро Linux</translation>
    </message>
    <message>
        <source>SSH request was denied</source>
        <translation>SSH-запрос отклонён</translation>
    </message>
    <message>
        <source>SSH request was interrupted</source>
        <translation>SSH-запрос прерван</translation>
    </message>
    <message>
        <source>SSH internal error</source>
        <translation>Внутренняя ошибка SSH</translation>
    </message>
    <message>
        <source>Invalid private key or invalid passphrase entered</source>
        <translation>Неверный закрытый ключ или неверная парольная фраза</translation>
    </message>
    <message>
        <source>The selected private key format is not supported, use openssh ED25519 key types or PEM key types</source>
        <translation>Этот формат закрытого ключа не поддерживается, используйте ключи OpenSSH ED25519 или PEM</translation>
    </message>
    <message>
        <source>Timeout connecting to server</source>
        <translation>Время ожидания подключения к серверу истекло</translation>
    </message>
    <message>
        <source>SCP error: Generic failure</source>
        <translation>Ошибка SCP: общий сбой</translation>
    </message>
    <message>
        <source>Velmorin helper service error</source>
        <translation>Ошибка вспомогательной службы Velmorin</translation>
    </message>
    <message>
        <source>VPN pool error: no available addresses</source>
        <translation>Ошибка пула VPN: нет свободных адресов</translation>
    </message>
    <message>
        <source>OpenSSL failed</source>
        <translation>Сбой OpenSSL</translation>
    </message>
    <message>
        <source>The config does not contain any containers and credentials for connecting to the server</source>
        <translation>В конфигурации нет ни контейнеров, ни данных для подключения к серверу</translation>
    </message>
    <message>
        <source>Unable to open config file</source>
        <translation>Не удаётся открыть файл конфигурации</translation>
    </message>
    <message>
        <source>VPN Protocols is not installed.
 Please install VPN container at first</source>
        <translation>VPN-протоколы не установлены.
 Сначала установите VPN-контейнер</translation>
    </message>
    <message>
        <source>VPN connection error</source>
        <translation>Ошибка VPN-подключения</translation>
    </message>
    <message>
        <source>Error when retrieving configuration from API</source>
        <translation>Ошибка при получении конфигурации через API</translation>
    </message>
    <message>
        <source>This config has already been added to the application</source>
        <translation>Эта конфигурация уже добавлена в приложение</translation>
    </message>
    <message>
        <source>In the response from the server, an empty config was received</source>
        <translation>Сервер вернул пустую конфигурацию</translation>
    </message>
    <message>
        <source>Server response timeout on api request</source>
        <translation>Сервер не ответил на запрос API вовремя</translation>
    </message>
    <message>
        <source>SSL error occurred</source>
        <translation>Произошла ошибка SSL</translation>
    </message>
    <message>
        <source>Missing OGW public key</source>
        <translation>Нет открытого ключа OGW</translation>
    </message>
    <message>
        <source>Failed to decrypt response payload</source>
        <translation>Не удалось расшифровать ответ</translation>
    </message>
    <message>
        <source>Missing list of available services</source>
        <translation>Нет списка доступных сервисов</translation>
    </message>
    <message>
        <source>The limit of allowed configurations per subscription has been exceeded</source>
        <translation>Превышен лимит конфигураций для этой подписки</translation>
    </message>
    <message>
        <source>A migration error has occurred. Please contact our technical support</source>
        <translation>Произошла ошибка миграции. Обратитесь в нашу техническую поддержку</translation>
    </message>
    <message>
        <source>Please update the application to use this feature</source>
        <translation>Обновите приложение, чтобы пользоваться этой функцией</translation>
    </message>
    <message>
        <source>Your QELV subscription has expired.
 Please check your email for renewal instructions.
 If you haven&apos;t received an email, please contact our support.</source>
        <translation>Ваша подписка QELV истекла.
 Проверьте почту — там инструкции по продлению.
 Если письма нет, обратитесь в поддержку.</translation>
    </message>
    <message>
        <source>Unable to process purchase</source>
        <translation>Не удалось обработать покупку</translation>
    </message>
    <message>
        <source>No VPN configuration on this server. Open the server card and tap Reload API config.</source>
        <translation>На этом сервере нет конфигурации VPN. Откройте карточку сервера и нажмите «Обновить конфигурацию API».</translation>
    </message>
    <message>
        <source>This device already has the maximum number of tunnels</source>
        <translation>На этом устройстве уже максимальное число туннелей</translation>
    </message>
    <message>
        <source>Too many devices on this subscription. Remove an old device in your account and try again</source>
        <translation>Слишком много устройств в этой подписке. Удалите старое устройство в личном кабинете и попробуйте снова</translation>
    </message>
    <message>
        <source>This subscription is blocked. Please contact support</source>
        <translation>Эта подписка заблокирована. Обратитесь в поддержку</translation>
    </message>
    <message>
        <source>The server did not respond in time. Try another server, or open the server card and tap Reload API config.</source>
        <translation>Сервер не ответил вовремя. Попробуйте другой сервер или откройте карточку сервера и нажмите «Обновить конфигурацию API».</translation>
    </message>
    <message>
        <source>QFile error: The file could not be opened</source>
        <translation>Ошибка QFile: не удалось открыть файл</translation>
    </message>
    <message>
        <source>QFile error: An error occurred when reading from the file</source>
        <translation>Ошибка QFile: ошибка при чтении файла</translation>
    </message>
    <message>
        <source>QFile error: The file could not be accessed</source>
        <translation>Ошибка QFile: нет доступа к файлу</translation>
    </message>
    <message>
        <source>QFile error: An unspecified error occurred</source>
        <translation>Ошибка QFile: неизвестная ошибка</translation>
    </message>
    <message>
        <source>QFile error: A fatal error occurred</source>
        <translation>Ошибка QFile: критическая ошибка</translation>
    </message>
    <message>
        <source>QFile error: The operation was aborted</source>
        <translation>Ошибка QFile: операция прервана</translation>
    </message>
    <message>
        <source>Internal error</source>
        <translation>Внутренняя ошибка</translation>
    </message>
    <message>
        <source>ErrorCode: %1. </source>
        <translation>Код ошибки: %1. </translation>
    </message>
    <message>
        <source>SFTP service</source>
        <translation>Сервис SFTP</translation>
    </message>
    <message>
        <source> (version 2)</source>
        <translation> (версия 2)</translation>
    </message>
    <message>
        <source> (version 1.5)</source>
        <translation> (версия 1.5)</translation>
    </message>
    <message>
        <source>RU services</source>
        <translation>Российские сервисы</translation>
    </message>
    <message>
        <source>Online Banking</source>
        <translation>Онлайн-банкинг</translation>
    </message>
    <message>
        <source>Blocked in RU</source>
        <translation>Заблокированное в РФ</translation>
    </message>
    <message>
        <source>AI</source>
        <translation>ИИ</translation>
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
        <translation>Название сервера</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
</context>
<context>
    <name>SelectLanguageDrawer</name>
    <message>
        <source>Choose language</source>
        <translation>Выберите язык</translation>
    </message>
</context>
<context>
    <name>ServersAddedBanner</name>
    <message>
        <source>Servers loaded ^_^</source>
        <translation>Серверы загружены ^_^</translation>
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
        <translation>недоступен</translation>
    </message>
    <message>
        <source>All</source>
        <translation>Все</translation>
    </message>
    <message>
        <source>Subscription</source>
        <translation>Подписка</translation>
    </message>
    <message>
        <source>Subscription %1</source>
        <translation>Подписка %1</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Другие</translation>
    </message>
    <message>
        <source>Delete %1?</source>
        <translation>Удалить %1?</translation>
    </message>
    <message>
        <source>Servers of this subscription are removed from this device and their tunnels are released on the server, so the device keeps its tunnel slots. Nothing happens to the subscription itself.</source>
        <translation>Серверы этой подписки удаляются с устройства, а их туннели освобождаются на сервере, так что устройство сохраняет свои слоты туннелей. С самой подпиской ничего не происходит.</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Disconnect to switch the protocol</source>
        <translation>Отключитесь, чтобы сменить протокол</translation>
    </message>
    <message>
        <source>Failed to reload servers</source>
        <translation>Не удалось обновить серверы</translation>
    </message>
    <message>
        <source>Fastest available server</source>
        <translation>Самый быстрый доступный сервер</translation>
    </message>
</context>
<context>
    <name>ServiceTextDrawer</name>
    <message>
        <source>Copy</source>
        <translation>Скопировать</translation>
    </message>
    <message>
        <source>Copied</source>
        <translation>Скопировано</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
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
        <translation>Не удаётся открыть файл: %1</translation>
    </message>
    <message>
        <source>The settings cannot be read now, no backup was made</source>
        <translation>Настройки сейчас не читаются, резервная копия не создана</translation>
    </message>
    <message>
        <source>Backup file is corrupted</source>
        <translation>Файл резервной копии повреждён</translation>
    </message>
    <message>
        <source>The settings could not be reset</source>
        <translation>Не удалось сбросить настройки</translation>
    </message>
    <message>
        <source>All settings have been reset to default values</source>
        <translation>Все настройки сброшены к значениям по умолчанию</translation>
    </message>
</context>
<context>
    <name>ShareLinks</name>
    <message>
        <source>Can&apos;t find the colon separator between method and password</source>
        <translation>Не найдено двоеточие между методом и паролем</translation>
    </message>
    <message>
        <source>Can&apos;t find the at separator between password and hostname</source>
        <translation>Не найден символ @ между паролем и именем хоста</translation>
    </message>
    <message>
        <source>Can&apos;t find the colon separator between hostname and port</source>
        <translation>Не найдено двоеточие между именем хоста и портом</translation>
    </message>
    <message>
        <source>SS URI has no host</source>
        <translation>В ссылке SS нет хоста</translation>
    </message>
    <message>
        <source>SS URI is too short</source>
        <translation>Ссылка SS слишком короткая</translation>
    </message>
    <message>
        <source>SS URI should start with ss://</source>
        <translation>Ссылка SS должна начинаться с ss://</translation>
    </message>
    <message>
        <source>SS URI has no valid port</source>
        <translation>В ссылке SS нет правильного порта</translation>
    </message>
    <message>
        <source>Invalid ssd link: should begin with ssd://</source>
        <translation>Неверная ссылка ssd: она должна начинаться с ssd://</translation>
    </message>
    <message>
        <source>Invalid ssd link: base64 parse failed</source>
        <translation>Неверная ссылка ssd: не удалось разобрать base64</translation>
    </message>
    <message>
        <source>Invalid ssd link: json parse failed</source>
        <translation>Неверная ссылка ssd: не удалось разобрать JSON</translation>
    </message>
    <message>
        <source>Invalid ssd link: json: field %1 must exist</source>
        <translation>Неверная ссылка ssd: в JSON должно быть поле %1</translation>
    </message>
    <message>
        <source>Invalid ssd link: json: field %1 must be of type &apos;string&apos;</source>
        <translation>Неверная ссылка ssd: поле %1 в JSON должно быть строкой</translation>
    </message>
    <message>
        <source>Invalid ssd link: json: field %1 must be valid port number</source>
        <translation>Неверная ссылка ssd: поле %1 в JSON должно быть правильным номером порта</translation>
    </message>
    <message>
        <source>Invalid ssd link: rc4-md5 encryption is not supported by v2ray-core</source>
        <translation>Неверная ссылка ssd: шифрование rc4-md5 не поддерживается v2ray-core</translation>
    </message>
    <message>
        <source>Invalid ssd link: json: field %1 must be an array</source>
        <translation>Неверная ссылка ssd: поле %1 в JSON должно быть массивом</translation>
    </message>
    <message>
        <source>Skipping invalid ssd server: server must be an object</source>
        <translation>Пропущен неверный сервер ssd: сервер должен быть объектом</translation>
    </message>
    <message>
        <source>Skipping invalid ssd server: field %1 should be of type &apos;string&apos;</source>
        <translation>Пропущен неверный сервер ssd: поле %1 должно быть строкой</translation>
    </message>
    <message>
        <source>Skipping invalid ssd server: missing required field %1</source>
        <translation>Пропущен неверный сервер ssd: нет обязательного поля %1</translation>
    </message>
    <message>
        <source>Trojan link has no valid port</source>
        <translation>В ссылке Trojan нет правильного порта</translation>
    </message>
    <message>
        <source>VLESS link should start with vless://</source>
        <translation>Ссылка VLESS должна начинаться с vless://</translation>
    </message>
    <message>
        <source>link parse failed: %1</source>
        <translation>не удалось разобрать ссылку: %1</translation>
    </message>
    <message>
        <source>empty host</source>
        <translation>пустой хост</translation>
    </message>
    <message>
        <source>missing port</source>
        <translation>нет порта</translation>
    </message>
    <message>
        <source>invalid port</source>
        <translation>неверный порт</translation>
    </message>
    <message>
        <source>missing uuid</source>
        <translation>нет UUID</translation>
    </message>
    <message>
        <source>VMess string should start with &apos;vmess://&apos;</source>
        <translation>Строка VMess должна начинаться с &apos;vmess://&apos;</translation>
    </message>
    <message>
        <source>VMess string should be a valid base64 string</source>
        <translation>Строка VMess должна быть правильной строкой base64</translation>
    </message>
    <message>
        <source>JSON should not be empty</source>
        <translation>JSON не должен быть пустым</translation>
    </message>
    <message>
        <source>add does not exist.</source>
        <translation>поля add нет.</translation>
    </message>
    <message>
        <source>id does not exist.</source>
        <translation>поля id нет.</translation>
    </message>
    <message>
        <source>port does not exist or is not a valid port number.</source>
        <translation>поля port нет или это неправильный номер порта.</translation>
    </message>
    <message>
        <source>vmess:// url is invalid</source>
        <translation>неверный URL vmess://</translation>
    </message>
    <message>
        <source>Invalid streamSettings protocol: </source>
        <translation>Неверный протокол streamSettings: </translation>
    </message>
    <message>
        <source>vmess:// url has no valid port</source>
        <translation>в URL vmess:// нет правильного порта</translation>
    </message>
</context>
<context>
    <name>SitesController</name>
    <message>
        <source>Hostname not look like ip adress or domain name</source>
        <translation>Имя хоста не похоже на IP-адрес или доменное имя</translation>
    </message>
    <message>
        <source>New site added: %1</source>
        <translation>Добавлен сайт: %1</translation>
    </message>
    <message>
        <source>Site already in the list: %1</source>
        <translation>Сайт уже в списке: %1</translation>
    </message>
    <message>
        <source>The site could not be saved: %1</source>
        <translation>Не удалось сохранить сайт: %1</translation>
    </message>
    <message>
        <source>Site removed: %1</source>
        <translation>Сайт удалён: %1</translation>
    </message>
    <message>
        <source>Site list cleared!</source>
        <translation>Список сайтов очищен!</translation>
    </message>
    <message>
        <source>Export completed</source>
        <translation>Экспорт завершён</translation>
    </message>
    <message>
        <source>Import completed</source>
        <translation>Импорт завершён</translation>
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
        <translation>в обход VPN</translation>
    </message>
</context>
<context>
    <name>SystemController</name>
    <message>
        <source>%1 is not a regular file</source>
        <translation>%1 — не обычный файл</translation>
    </message>
    <message>
        <source>%1 is larger than %2 MiB</source>
        <translation>%1 больше %2 МиБ</translation>
    </message>
    <message>
        <source>Cannot read %1: %2</source>
        <translation>Не удаётся прочитать %1: %2</translation>
    </message>
    <message>
        <source>Cannot open %1: %2</source>
        <translation>Не удаётся открыть %1: %2</translation>
    </message>
</context>
<context>
    <name>SystemTrayNotificationHandler</name>
    <message>
        <source>Show</source>
        <translation>Показать</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Подключиться</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Отключиться</translation>
    </message>
    <message>
        <source>Visit Website</source>
        <translation>Открыть сайт</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Выход</translation>
    </message>
</context>
<context>
    <name>TextFieldWithHeaderType</name>
    <message>
        <source>The field can&apos;t be empty</source>
        <translation>Поле не может быть пустым</translation>
    </message>
</context>
<context>
    <name>VpnProtocol</name>
    <message>
        <source>Unknown</source>
        <translation>Неизвестно</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Отключено</translation>
    </message>
    <message>
        <source>Preparing</source>
        <translation>Подготовка</translation>
    </message>
    <message>
        <source>Connecting...</source>
        <translation>Подключение...</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Подключено</translation>
    </message>
    <message>
        <source>Disconnecting...</source>
        <translation>Отключение...</translation>
    </message>
    <message>
        <source>Reconnecting...</source>
        <translation>Переподключение...</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Ошибка</translation>
    </message>
</context>
<context>
    <name>qelv::ContainerProps</name>
    <message>
        <source>Automatic</source>
        <translation>Автоматически</translation>
    </message>
    <message>
        <source>OstreloWG protocol will be installed. It provides high connection speed and ensures stable operation even in the most challenging network conditions.</source>
        <translation>Будет установлен протокол OstreloWG. Он даёт высокую скорость и стабильно работает даже в самых сложных сетевых условиях.</translation>
    </message>
</context>
</TS>
