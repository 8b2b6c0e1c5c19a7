-- The demo's staff accounts outside v7_super connect to veliro7 through the grant that the account functions
-- (cuentas_administrador.sql as the build makes it, run first) give to the accounts an Administrador makes and
-- take back when it deletes them: so the demo's Administrador may delete these too. A grant of the database's
-- owner, which only a superuser could take back, is removed (a demo made before).
REVOKE CONNECT ON DATABASE veliro7 FROM coordinacion, circulacion, consulta;
SET ROLE v7_gestor_cuentas;
GRANT CONNECT ON DATABASE veliro7 TO coordinacion, circulacion, consulta;
RESET ROLE;
