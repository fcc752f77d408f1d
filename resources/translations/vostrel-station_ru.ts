<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
    <context>
        <name>ArmingPanel</name>
        <message>
            <source>Before the line starts</source>
            <translation>Перед запуском линии</translation>
        </message>
        <message>
            <source>Back</source>
            <translation>Назад</translation>
        </message>
        <message>
            <source>Look for programmers again</source>
            <translation>Искать программаторы снова</translation>
        </message>
        <message>
            <source>Start the line</source>
            <translation>Запустить линию</translation>
        </message>
    </context>
    <context>
        <name>LineBar</name>
        <message>
            <source>%1 %</source>
            <translation>%1 %</translation>
        </message>
        <message>
            <source>This run: passed %1, failed %2, yield %3, %4 chips an hour</source>
            <translation>Этот запуск: годных %1, брак %2, выход %3, %4 микросхем в час</translation>
        </message>
        <message>
            <source>Today: no record, so only this run is counted</source>
            <translation>Сегодня: записи нет, поэтому считается только этот запуск</translation>
        </message>
        <message>
            <source>Today: the record could not tell (%1)</source>
            <translation>Сегодня: запись не ответила (%1)</translation>
        </message>
        <message>
            <source>Today on this station and key file: passed %1, failed %2, yield %3</source>
            <translation>Сегодня на этой станции с этим файлом ключей: годных %1, брак %2, выход %3</translation>
        </message>
        <message>
            <source>Record: none</source>
            <translation>Запись: нет</translation>
        </message>
        <message numerus="yes">
            <source>Record: %1; %n row(s) wait in the local spool for the server</source>
            <translation>
                <numerusform>Запись: %1; %n строка ждёт отправки на сервер в локальной очереди</numerusform>
                <numerusform>Запись: %1; %n строки ждут отправки на сервер в локальной очереди</numerusform>
                <numerusform>Запись: %1; %n строк ждут отправки на сервер в локальной очереди</numerusform>
            </translation>
        </message>
        <message>
            <source>Record: %1</source>
            <translation>Запись: %1</translation>
        </message>
    </context>
    <context>
        <name>LineView</name>
        <message>
            <source>Stop</source>
            <translation>Стоп</translation>
        </message>
    </context>
    <context>
        <name>StartPanel</name>
        <message>
            <source>What does this line burn?</source>
            <translation>Что прожигает эта линия?</translation>
        </message>
        <message>
            <source>Key file</source>
            <translation>Файл ключей</translation>
        </message>
        <message>
            <source>Choose…</source>
            <translation>Выбрать…</translation>
        </message>
        <message>
            <source>Record</source>
            <translation>Запись</translation>
        </message>
        <message>
            <source>none: nothing is recorded</source>
            <translation>нет: ничего не записывается</translation>
        </message>
        <message>
            <source>A .csv file, an .sqlite file or a postgresql:// URL; the password comes from ~/.pgpass or PGPASSWORD.</source>
            <translation>Файл .csv, файл .sqlite или адрес postgresql://; пароль берётся из ~/.pgpass или PGPASSWORD.</translation>
        </message>
        <message>
            <source>Run without a record</source>
            <translation>Работать без записи в журнал</translation>
        </message>
        <message>
            <source>Key file:</source>
            <translation>Файл ключей:</translation>
        </message>
        <message>
            <source>Chip kind:</source>
            <translation>Тип микросхемы:</translation>
        </message>
        <message>
            <source>Record:</source>
            <translation>Запись:</translation>
        </message>
        <message>
            <source>Continue</source>
            <translation>Далее</translation>
        </message>
        <message>
            <source>Key files (*.txt);;All files (*)</source>
            <translation>Файлы ключей (*.txt);;Все файлы (*)</translation>
        </message>
    </context>
    <context>
        <name>StationWindow</name>
        <message>
            <source>Vostrel station</source>
            <translation>Станция Vostrel</translation>
        </message>
        <message>
            <source>The key file cannot be used:</source>
            <translation>Этот файл ключей нельзя использовать:</translation>
        </message>
        <message>
            <source>The key file does not pass the %1 key check:</source>
            <translation>Файл ключей не прошёл проверку ключей %1:</translation>
        </message>
        <message>
            <source>Opening the record %1…
Nothing is sent before it answers. Closing the window gives up.</source>
            <translation>Открывается запись %1…
Пока она не ответит, ничего не отправляется. Закрытие окна прекращает ожидание.</translation>
        </message>
        <message>
            <source>The record cannot be opened:</source>
            <translation>Запись не открывается:</translation>
        </message>
        <message>
            <source>%1 and %2 are one programmer (both lead to %3): give each port once.</source>
            <translation>%1 и %2 — один и тот же программатор (оба ведут к %3): укажите каждый порт один раз.</translation>
        </message>
        <message>
            <source>No programmer found: the port scan found no usable serial port.</source>
            <translation>Программатор не найден: поиск портов не нашёл пригодного последовательного порта.</translation>
        </message>
        <message>
            <source>Key file:</source>
            <translation>Файл ключей:</translation>
        </message>
        <message>
            <source>SHA-256:</source>
            <translation>SHA-256:</translation>
        </message>
        <message>
            <source>Whole SHA-256:</source>
            <translation>SHA-256 полностью:</translation>
        </message>
        <message>
            <source>Chip kind:</source>
            <translation>Тип микросхемы:</translation>
        </message>
        <message numerus="yes">
            <source>%1, %n key(s)</source>
            <translation>
                <numerusform>%1, %n ключ</numerusform>
                <numerusform>%1, %n ключа</numerusform>
                <numerusform>%1, %n ключей</numerusform>
            </translation>
        </message>
        <message>
            <source>Programmers:</source>
            <translation>Программаторы:</translation>
        </message>
        <message>
            <source>Record:</source>
            <translation>Запись:</translation>
        </message>
        <message>
            <source>none</source>
            <translation>нет</translation>
        </message>
        <message>
            <source>Station:</source>
            <translation>Станция:</translation>
        </message>
        <message>
            <source>Operator:</source>
            <translation>Оператор:</translation>
        </message>
        <message>
            <source>Type the first 12 hex digits of the SHA-256 to start:</source>
            <translation>Для запуска введите первые 12 шестнадцатеричных цифр SHA-256:</translation>
        </message>
        <message>
            <source>Those are not the key file's digits. Nothing was sent; type them again.</source>
            <translation>Это не цифры файла ключей. Ничего не отправлено; введите их снова.</translation>
        </message>
        <message>
            <source>No new chips; no burn is under way, so the line stops now.</source>
            <translation>Новые микросхемы не берутся; прожиг не идёт, поэтому линия останавливается сейчас.</translation>
        </message>
        <message>
            <source>No new chips; the burn under way on %1 is followed to its end and recorded. Press Stop again to stop at once.</source>
            <translation>Новые микросхемы не берутся; прожиг на %1 будет доведён до конца и записан. Нажмите «Стоп» ещё раз, чтобы остановить сразу.</translation>
        </message>
        <message>
            <source>No new chips; the burns under way on %1 are followed to their ends and recorded. Press Stop again to stop at once.</source>
            <translation>Новые микросхемы не берутся; прожиги на %1 будут доведены до конца и записаны. Нажмите «Стоп» ещё раз, чтобы остановить сразу.</translation>
        </message>
        <message>
            <source>Stop at once</source>
            <translation>Остановить сразу</translation>
        </message>
        <message>
            <source>Stopping at once; a burn under way is not followed to its end.</source>
            <translation>Остановка сразу; идущий прожиг не доводится до конца.</translation>
        </message>
        <message>
            <source>Every lane has ended; the tiles say why.</source>
            <translation>Все каналы остановились; причина указана на плитках.</translation>
        </message>
        <message>
            <source>Close</source>
            <translation>Закрыть</translation>
        </message>
        <message>
            <source>Closing the record…</source>
            <translation>Запись закрывается…</translation>
        </message>
        <message>
            <source>The job cannot be used:</source>
            <translation>Задание нельзя использовать:</translation>
        </message>
        <message numerus="yes">
            <source>The job stops at a quota of %n passed chip(s), counted in the record:</source>
            <translation>
                <numerusform>Задание останавливается на норме в %n годную микросхему, которую считает журнал:</numerusform>
                <numerusform>Задание останавливается на норме в %n годные микросхемы, которые считает журнал:</numerusform>
                <numerusform>Задание останавливается на норме в %n годных микросхем, которые считает журнал:</numerusform>
            </translation>
        </message>
        <message>
            <source>give a database --record (an .sqlite or .db file, or a postgresql:// URL).</source>
            <translation>укажите журнал-базу данных в --record (файл .sqlite или .db либо адрес postgresql://).</translation>
        </message>
        <message>
            <source>Job:</source>
            <translation>Задание:</translation>
        </message>
        <message>
            <source>Lot:</source>
            <translation>Партия:</translation>
        </message>
        <message>
            <source>Quota:</source>
            <translation>Норма:</translation>
        </message>
        <message numerus="yes">
            <source>%n passed chip(s) of this job and lot</source>
            <translation>
                <numerusform>%n годная микросхема этого задания и партии</numerusform>
                <numerusform>%n годные микросхемы этого задания и партии</numerusform>
                <numerusform>%n годных микросхем этого задания и партии</numerusform>
            </translation>
        </message>
        <message>
            <source>Label:</source>
            <translation>Метка:</translation>
        </message>
        <message>
            <source>Type the first 12 hex digits of the job's SHA-256 to start:</source>
            <translation>Для запуска введите первые 12 шестнадцатеричных цифр SHA-256 задания:</translation>
        </message>
        <message>
            <source>Those are not the job's digits. Nothing was sent; type them again.</source>
            <translation>Это не цифры задания. Ничего не отправлено; введите их снова.</translation>
        </message>
    </context>
    <context>
        <name>TileState</name>
        <message>
            <source>Starting</source>
            <translation>Запуск</translation>
        </message>
        <message>
            <source>Waiting for a chip</source>
            <translation>Ждёт микросхему</translation>
        </message>
        <message>
            <source>Chip seated</source>
            <translation>Микросхема установлена</translation>
        </message>
        <message>
            <source>Burning</source>
            <translation>Прожиг</translation>
        </message>
        <message>
            <source>Remove the chip</source>
            <translation>Извлеките микросхему</translation>
        </message>
        <message>
            <source>Programmer not answering</source>
            <translation>Программатор не отвечает</translation>
        </message>
        <message>
            <source>Programmer lost, looking for it</source>
            <translation>Программатор потерян, идёт поиск</translation>
        </message>
        <message>
            <source>Waiting for the record</source>
            <translation>Ожидание записи</translation>
        </message>
        <message>
            <source>Programmer refused</source>
            <translation>Программатор отклонён</translation>
        </message>
        <message>
            <source>Last burn never ended</source>
            <translation>Прошлый прожиг не завершён</translation>
        </message>
        <message>
            <source>Stopped</source>
            <translation>Остановлен</translation>
        </message>
        <message>
            <source>Wrong chip kind</source>
            <translation>Не тот тип микросхемы</translation>
        </message>
        <message>
            <source>Burn not completed</source>
            <translation>Прожиг не завершён</translation>
        </message>
        <message>
            <source>No reply from the programmer</source>
            <translation>Программатор не ответил</translation>
        </message>
        <message>
            <source>Burn interrupted</source>
            <translation>Прожиг прерван</translation>
        </message>
        <message>
            <source>Not recorded</source>
            <translation>Не записано</translation>
        </message>
        <message>
            <source>Key file refused</source>
            <translation>Файл ключей отклонён</translation>
        </message>
        <message>
            <source>No chip</source>
            <translation>Нет микросхемы</translation>
        </message>
        <message>
            <source>PASS</source>
            <translation>ГОДНА</translation>
        </message>
        <message>
            <source>FAIL</source>
            <translation>БРАК</translation>
        </message>
        <message>
            <source>It is %1: nothing was sent</source>
            <translation>Это %1: ничего не отправлено</translation>
        </message>
        <message>
            <source>Opening the port</source>
            <translation>Открывается порт</translation>
        </message>
        <message>
            <source>Put a chip in</source>
            <translation>Установите микросхему</translation>
        </message>
        <message>
            <source>Do not take it out</source>
            <translation>Не извлекайте её</translation>
        </message>
        <message>
            <source>%1 % done, do not take it out</source>
            <translation>Готово %1 %, не извлекайте её</translation>
        </message>
        <message>
            <source>It may be burnt: set it aside</source>
            <translation>Она может быть прожжена: отложите её</translation>
        </message>
        <message>
            <source>It was there at the start: put it back to burn it</source>
            <translation>Она стояла при запуске: установите её снова, чтобы прожечь</translation>
        </message>
        <message>
            <source>Check its cable and power</source>
            <translation>Проверьте его кабель и питание</translation>
        </message>
        <message>
            <source>Plug it back in</source>
            <translation>Подключите его снова</translation>
        </message>
        <message>
            <source>A chip put in waits until the record is back</source>
            <translation>Установленная микросхема ждёт, пока запись не вернётся</translation>
        </message>
        <message>
            <source>Its version does not fit: no chip is burnt here</source>
            <translation>Его версия не подходит: здесь ничего не прожигается</translation>
        </message>
        <message>
            <source>Set the chip of that burn aside: it may be burnt</source>
            <translation>Отложите микросхему того прожига: она может быть прожжена</translation>
        </message>
        <message>
            <source>%1 · programmer %2</source>
            <translation>%1 · программатор %2</translation>
        </message>
        <message>
            <source>%1 s</source>
            <translation>%1 с</translation>
        </message>
        <message>
            <source>Passed %1 · Failed %2 · Cycle %3</source>
            <translation>Годных %1 · Брак %2 · Цикл %3</translation>
        </message>
        <message>
            <source>Programmer on %1</source>
            <translation>Программатор на %1</translation>
        </message>
        <message>
            <source>none yet</source>
            <translation>пока нет</translation>
        </message>
        <message>
            <source>Passed %1, failed %2, last cycle %3.</source>
            <translation>Годных %1, брак %2, последний цикл %3.</translation>
        </message>
        <message>
            <source>Programmer %1.</source>
            <translation>Программатор %1.</translation>
        </message>
        <message>
            <source>Waiting for the lot</source>
            <translation>Ожидание места в партии</translation>
        </message>
        <message>
            <source>Quota reached</source>
            <translation>Квота выполнена</translation>
        </message>
        <message>
            <source>Held after failures</source>
            <translation>Остановлен после брака</translation>
        </message>
        <message>
            <source>The lot's last places are taken by burns under way: the chip waits</source>
            <translation>Последние места партии заняты идущими прожигами: микросхема ждёт</translation>
        </message>
        <message>
            <source>The job's lot is complete: no more chips</source>
            <translation>Партия задания выполнена: микросхемы больше не берутся</translation>
        </message>
        <message>
            <source>Chips failed in a row: check the socket</source>
            <translation>Брак подряд: проверьте панельку</translation>
        </message>
        <message>
            <source>Programmer lost in the burn</source>
            <translation>Программатор потерян при прожиге</translation>
        </message>
        <message>
            <source>%1: set it aside</source>
            <translation>%1: отложите её</translation>
        </message>
    </context>
    <context>
        <name>LaneTile</name>
        <message>
            <source>Take chips again</source>
            <translation>Принимать микросхемы снова</translation>
        </message>
    </context>
</TS>
