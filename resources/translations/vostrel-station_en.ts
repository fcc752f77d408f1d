<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
    <context>
        <name>LineBar</name>
        <message numerus="yes">
            <source>Record: %1; %n row(s) wait in the local spool for the server</source>
            <translation>
                <numerusform>Record: %1; %n row waits in the local spool for the server</numerusform>
                <numerusform>Record: %1; %n rows wait in the local spool for the server</numerusform>
            </translation>
        </message>
    </context>
    <context>
        <name>StationWindow</name>
        <message numerus="yes">
            <source>%1, %n key(s)</source>
            <translation>
                <numerusform>%1, %n key</numerusform>
                <numerusform>%1, %n keys</numerusform>
            </translation>
        </message>
        <message numerus="yes">
            <source>The job stops at a quota of %n passed chip(s), counted in the record:</source>
            <translation>
                <numerusform>The job stops at a quota of %n passed chip, counted in the record:</numerusform>
                <numerusform>The job stops at a quota of %n passed chips, counted in the record:</numerusform>
            </translation>
        </message>
        <message numerus="yes">
            <source>%n passed chip(s) of this job and lot</source>
            <translation>
                <numerusform>%n passed chip of this job and lot</numerusform>
                <numerusform>%n passed chips of this job and lot</numerusform>
            </translation>
        </message>
    </context>
</TS>
