-- The one way an Administrador session changes staff logins: functions that run as v7_gestor_cuentas, a role
-- that cannot log in, that nobody is a member of, and that holds CREATEROLE for these functions alone (the
-- Administrador logins themselves hold no CREATEROLE). Each function checks its caller (a member of
-- v7_admin), its target (a login of the groups v7_admin, v7_usuario1 or v7_usuario2 and of nothing else,
-- never a superuser, a member of v7_super, a role of the server or a load's own login) and the group it
-- grants (one of those three), and quotes every name it writes. Run by a superuser; it may run again at
-- any time and leaves the functions, their owner and who may call them as written here.
DO $v7$
BEGIN
    IF to_regnamespace('config_veliro') IS NULL OR to_regrole('v7_super') IS NULL OR to_regrole('v7_admin') IS NULL
       OR to_regrole('v7_usuario1') IS NULL OR to_regrole('v7_usuario2') IS NULL THEN
        RETURN;
    END IF;
    IF to_regrole('v7_gestor_cuentas') IS NULL THEN
        CREATE ROLE v7_gestor_cuentas;
    END IF;
    ALTER ROLE v7_gestor_cuentas NOLOGIN NOSUPERUSER CREATEROLE NOCREATEDB NOINHERIT NOREPLICATION NOBYPASSRLS
        CONNECTION LIMIT 0 PASSWORD NULL;
    -- The functions call each other in this schema.
    GRANT USAGE ON SCHEMA config_veliro TO v7_gestor_cuentas;
    -- From version 16 on CREATEROLE alone no longer grants a group: the owner gets each group's ADMIN OPTION,
    -- without its privileges.
    IF current_setting('server_version_num')::int >= 160000 THEN
        EXECUTE 'GRANT v7_admin, v7_usuario1, v7_usuario2 TO v7_gestor_cuentas WITH ADMIN TRUE, INHERIT FALSE, SET FALSE';
    END IF;

    CREATE OR REPLACE FUNCTION config_veliro.v7_cuenta_nombre(p_login text) RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$
    BEGIN
        IF p_login IS NULL OR p_login !~ '^[A-Za-z0-9_]+$' THEN
            RAISE EXCEPTION 'El nombre de usuario "%" no es válido: solo puede contener letras sin acentos, números y el guion bajo "_", sin comillas ni espacios.', p_login
                USING ERRCODE = '42602';
        END IF;
        IF octet_length(p_login) > 63 THEN
            RAISE EXCEPTION 'El nombre de usuario no puede tener más de 63 caracteres.' USING ERRCODE = '42622';
        END IF;
        IF lower(p_login) LIKE 'pg\_%' OR lower(p_login) LIKE 'v7\_carga\_%' OR lower(p_login) LIKE 'v7\_gestor%' THEN
            RAISE EXCEPTION 'El nombre de usuario "%" está reservado para el sistema; escoja otro.', p_login
                USING ERRCODE = '42939';
        END IF;
    END
    $f$;

    CREATE OR REPLACE FUNCTION config_veliro.v7_cuenta_revisar(p_login text) RETURNS boolean
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$
    DECLARE
        r record;
    BEGIN
        IF NOT pg_has_role(session_user, 'v7_admin', 'MEMBER') THEN
            RAISE EXCEPTION 'Solo un usuario del grupo Administrador puede modificar cuentas por esta vía.'
                USING ERRCODE = '42501';
        END IF;
        SELECT * INTO r FROM pg_roles WHERE rolname = p_login;
        IF NOT FOUND THEN
            RETURN false;
        END IF;
        IF r.rolsuper OR pg_has_role(r.oid, 'v7_super', 'MEMBER') THEN
            RAISE EXCEPTION 'El usuario "%" es un Superusuario: solo una sesión de superusuario puede modificarlo.', p_login
                USING ERRCODE = '42501';
        END IF;
        IF lower(p_login) LIKE 'pg\_%' OR lower(p_login) LIKE 'v7\_carga\_%' OR lower(p_login) LIKE 'v7\_gestor%'
           OR p_login IN ('v7_super', 'v7_admin', 'v7_usuario1', 'v7_usuario2')
           OR r.rolcreaterole OR r.rolcreatedb OR r.rolreplication OR r.rolbypassrls
           OR EXISTS (SELECT 1 FROM pg_auth_members m WHERE m.roleid = r.oid
                      AND m.member <> 'v7_gestor_cuentas'::regrole)
           OR EXISTS (SELECT 1 FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid WHERE m.member = r.oid
                      AND g.rolname NOT IN ('v7_admin', 'v7_usuario1', 'v7_usuario2'))
           -- A login of none of the groups is another program's, unless v7_cuenta_crear has just made it.
           OR (NOT EXISTS (SELECT 1 FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid WHERE m.member = r.oid
                           AND g.rolname IN ('v7_admin', 'v7_usuario1', 'v7_usuario2'))
               AND shobj_description(r.oid, 'pg_authid') IS DISTINCT FROM 'V7Tools: cuenta nueva, sin grupo aún') THEN
            RAISE EXCEPTION 'El usuario "%" no es una cuenta de los grupos Administrador, Usuario-Nivel1 o Usuario-Nivel2: solo una sesión de superusuario puede modificarlo.', p_login
                USING ERRCODE = '42501';
        END IF;
        RETURN true;
    END
    $f$;

    CREATE OR REPLACE FUNCTION config_veliro.v7_cuenta_grupo_valido(p_grupo text) RETURNS void
    LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$
    BEGIN
        IF p_grupo IS NULL OR p_grupo NOT IN ('v7_admin', 'v7_usuario1', 'v7_usuario2') THEN
            RAISE EXCEPTION 'El grupo "%" no se puede asignar desde una sesión de Administrador; solo Administrador, Usuario-Nivel1 o Usuario-Nivel2.', p_grupo
                USING ERRCODE = '42501';
        END IF;
    END
    $f$;

    CREATE OR REPLACE FUNCTION config_veliro.v7_cuenta_crear(p_login text, p_clave text, p_vigencia text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
    BEGIN
        IF NOT pg_has_role(session_user, 'v7_admin', 'MEMBER') THEN
            RAISE EXCEPTION 'Solo un usuario del grupo Administrador puede modificar cuentas por esta vía.'
                USING ERRCODE = '42501';
        END IF;
        PERFORM config_veliro.v7_cuenta_nombre(p_login);
        EXECUTE format('CREATE ROLE %I LOGIN NOSUPERUSER NOCREATEROLE NOCREATEDB INHERIT ENCRYPTED PASSWORD %L VALID UNTIL %L',
                       p_login, p_clave, p_vigencia);
        -- Marked as new until v7_cuenta_grupo gives it its group: only a role that may create roles can mark a
        -- login, so no other program's login passes for one of the staff window's.
        EXECUTE format('COMMENT ON ROLE %I IS %L', p_login, 'V7Tools: cuenta nueva, sin grupo aún');
    END
    $f$;

    CREATE OR REPLACE FUNCTION config_veliro.v7_cuenta_grupo(p_login text, p_grupo text, p_anterior text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
    BEGIN
        IF NOT config_veliro.v7_cuenta_revisar(p_login) THEN
            RAISE EXCEPTION 'El usuario "%" no existe.', p_login USING ERRCODE = '42704';
        END IF;
        PERFORM config_veliro.v7_cuenta_grupo_valido(p_grupo);
        IF coalesce(p_anterior, '') <> '' THEN
            PERFORM config_veliro.v7_cuenta_grupo_valido(p_anterior);
        END IF;
        EXECUTE format('GRANT %I TO %I', p_grupo, p_login);
        IF shobj_description((SELECT oid FROM pg_roles WHERE rolname = p_login), 'pg_authid')
           = 'V7Tools: cuenta nueva, sin grupo aún' THEN
            EXECUTE format('COMMENT ON ROLE %I IS NULL', p_login);
        END IF;
        IF coalesce(p_anterior, '') <> '' AND p_anterior <> p_grupo THEN
            EXECUTE format('REVOKE %I FROM %I', p_anterior, p_login);
        END IF;
    END
    $f$;

    CREATE OR REPLACE FUNCTION config_veliro.v7_cuenta_renombrar(p_login text, p_nuevo text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
    BEGIN
        IF NOT config_veliro.v7_cuenta_revisar(p_login) THEN
            RAISE EXCEPTION 'El usuario "%" no existe.', p_login USING ERRCODE = '42704';
        END IF;
        PERFORM config_veliro.v7_cuenta_nombre(p_nuevo);
        EXECUTE format('ALTER ROLE %I RENAME TO %I', p_login, p_nuevo);
    END
    $f$;

    CREATE OR REPLACE FUNCTION config_veliro.v7_cuenta_clave(p_login text, p_clave text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
    BEGIN
        IF NOT config_veliro.v7_cuenta_revisar(p_login) THEN
            RAISE EXCEPTION 'El usuario "%" no existe.', p_login USING ERRCODE = '42704';
        END IF;
        EXECUTE format('ALTER ROLE %I ENCRYPTED PASSWORD %L', p_login, p_clave);
    END
    $f$;

    CREATE OR REPLACE FUNCTION config_veliro.v7_cuenta_vigencia(p_login text, p_vigencia text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
    BEGIN
        IF NOT config_veliro.v7_cuenta_revisar(p_login) THEN
            RAISE EXCEPTION 'El usuario "%" no existe.', p_login USING ERRCODE = '42704';
        END IF;
        EXECUTE format('ALTER ROLE %I VALID UNTIL %L', p_login, p_vigencia);
    END
    $f$;

    CREATE OR REPLACE FUNCTION config_veliro.v7_cuenta_eliminar(p_login text) RETURNS void
    LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
    BEGIN
        IF config_veliro.v7_cuenta_revisar(p_login) THEN
            EXECUTE format('DROP ROLE %I', p_login);
        END IF;
    END
    $f$;

    -- Owned by v7_gestor_cuentas; only v7_admin calls the public ones, nobody the helpers.
    DECLARE
        f record;
        a record;
    BEGIN
        FOR f IN SELECT p.oid::regprocedure AS firma, p.proname::text AS nombre, p.proacl
                 FROM pg_proc p WHERE p.pronamespace = 'config_veliro'::regnamespace
                 AND p.proname IN ('v7_cuenta_nombre', 'v7_cuenta_revisar', 'v7_cuenta_grupo_valido', 'v7_cuenta_crear',
                                   'v7_cuenta_grupo', 'v7_cuenta_renombrar', 'v7_cuenta_clave', 'v7_cuenta_vigencia',
                                   'v7_cuenta_eliminar') LOOP
            EXECUTE format('ALTER FUNCTION %s OWNER TO v7_gestor_cuentas', f.firma);
            EXECUTE format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', f.firma);
            FOR a IN SELECT DISTINCT x.grantee FROM aclexplode(f.proacl) x
                     WHERE x.grantee <> 0 AND x.grantee <> 'v7_gestor_cuentas'::regrole LOOP
                EXECUTE format('REVOKE ALL ON FUNCTION %s FROM %I', f.firma, pg_get_userbyid(a.grantee));
            END LOOP;
            IF f.nombre NOT IN ('v7_cuenta_nombre', 'v7_cuenta_revisar', 'v7_cuenta_grupo_valido') THEN
                EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO v7_admin', f.firma);
            END IF;
        END LOOP;
    END;
END
$v7$;
