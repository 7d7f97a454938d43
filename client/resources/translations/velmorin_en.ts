<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>PageSetupWizardConfigSource</name>
    <message numerus="yes">
        <source>Found %n configuration(s). Add them all?</source>
        <translation>
            <numerusform>Found %n configuration. Add it?</numerusform>
            <numerusform>Found %n configurations. Add them all?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Add %n server(s)</source>
        <translation>
            <numerusform>Add %n server</numerusform>
            <numerusform>Add %n servers</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>This key gives you %n GiB of traffic</source>
        <translation>
            <numerusform>This key gives you %n GiB of traffic</numerusform>
            <numerusform>This key gives you %n GiB of traffic</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>This key gives you %n day(s) of VPN access</source>
        <translation>
            <numerusform>This key gives you %n day of VPN access</numerusform>
            <numerusform>This key gives you %n days of VPN access</numerusform>
        </translation>
    </message>
</context>
</TS>
